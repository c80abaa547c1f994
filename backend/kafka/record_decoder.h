#pragma once
// Reading keys and values written with a schema. The Kafka layer decodes each record it reads
// through this interface, before search conditions are tested, so queries, search, tail and
// export all see the same decoded JSON; finding and parsing schemas lives outside this layer.
//
// A decoder is used by one read at a time, on that read's thread.
#include <optional>
#include <string_view>

#include "records.h"

namespace ravlin {

class RecordDecoder {
 public:
  virtual ~RecordDecoder() = default;
  // None: the bytes are not in the registry's framing and stay as they are.
  virtual std::optional<Decoding> decode(std::string_view bytes, bool is_key) = 0;
};

// The registry's framing: byte 0, then the schema id as 4 bytes big-endian, then the body.
inline std::optional<int32_t> framed_schema_id(std::string_view bytes) {
  if (bytes.size() < 5 || bytes[0] != 0) return std::nullopt;
  auto b = [&](size_t i) { return uint32_t(uint8_t(bytes[i])); };
  return int32_t(b(1) << 24 | b(2) << 16 | b(3) << 8 | b(4));
}

}  // namespace ravlin
