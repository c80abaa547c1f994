#pragma once
// Search, stop, first-match and live-tail rows of the benchmark, beside kcat | grep, Kafka's
// console consumer and a plain read loop, measured in the same run.
namespace ravlin::testing {
void run_search_bench();
}
