// The rows an export writes, spelled out byte by byte.
#include "export_file.h"

#include <gtest/gtest.h>

namespace ravlin {
namespace {

// Partition, offset and timestamp are fixed, so each expected row starts with 1,7,1700000000000.
// No headers are set, which makes the sixth column [].
MessageRecord record(std::optional<std::string> key, std::optional<std::string> value) {
  MessageRecord r;
  r.partition = 1;
  r.offset = 7;
  r.timestamp = 1700000000000;
  r.key = std::move(key);
  r.value = std::move(value);
  return r;
}

// In the last case the key byte 0xFF is not valid UTF-8: the key column shows the replacement
// character EF BF BD, and the exact byte goes to keyBase64 as /w==. The value "v" is valid, so
// valueBase64 stays empty.
TEST(ExportCsv, TellsNullFromEmptyInEveryColumnAsBefore) {
  struct Case {
    const char* what;
    MessageRecord record;
    std::string row;
  } cases[] = {
      {"null key and value", record(std::nullopt, std::nullopt), "1,7,1700000000000,,,[],,\r\n"},
      {"empty key and value", record("", ""), "1,7,1700000000000,\"\",\"\",[],,\r\n"},
      {"null key, empty value", record(std::nullopt, ""), "1,7,1700000000000,,\"\",[],,\r\n"},
      {"empty key, null value", record("", std::nullopt), "1,7,1700000000000,\"\",,[],,\r\n"},
      {"text as it is, quoted where it must be", record("k", "a,\"b\""),
       "1,7,1700000000000,k,\"a,\"\"b\"\"\",[],,\r\n"},
      {"bytes that are not UTF-8", record(std::string("\xff", 1), "v"),
       "1,7,1700000000000,\xEF\xBF\xBD,v,[],/w==,\r\n"},
  };
  // The trace names the case in a failure, since all rows share one expectation.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(export_csv_row(c.record), c.row);
  }
  EXPECT_EQ(export_csv_header(),
            "partition,offset,timestamp,key,value,headers,keyBase64,valueBase64\r\n");
}

}  // namespace
}  // namespace ravlin
