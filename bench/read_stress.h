#pragma once
// The benchmark's stress row: message reads checked against the truth while both cores are busy.

namespace ravlin::testing {

struct StressResult {
  int reads = 0;    // queries and searches made
  int inexact = 0;  // answered, but not the true answer
  int failed = 0;   // answered with an error
  double seconds = 0;
};

// Builds the stress topic on the bench broker once, reads its truth with a plain consumer, then
// makes `rounds` rounds of queries and a search, every third round on a fresh backend.
StressResult run_read_stress(int rounds);

}  // namespace ravlin::testing
