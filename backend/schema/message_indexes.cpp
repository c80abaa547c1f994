// The message-index list of the registry's Protobuf framing: a count, then that many indexes,
// each a zigzag varint; a count of zero stands for [0], the schema's first message.
#include "protobuf_codec.h"

namespace ravlin {
namespace {

// A schema nests messages a few levels deep; a longer list is a body that is not framed so.
constexpr int64_t kMostIndexes = 64;

std::optional<int64_t> read_zigzag(std::string_view& bytes) {
  uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (bytes.empty()) return std::nullopt;
    auto b = uint8_t(bytes.front());
    bytes.remove_prefix(1);
    value |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) return int64_t(value >> 1) ^ -int64_t(value & 1);
  }
  return std::nullopt;
}

void write_zigzag(std::string& out, int64_t n) {
  auto value = uint64_t(n << 1) ^ uint64_t(n >> 63);
  while (value >= 0x80) {
    out += char(value & 0x7F | 0x80);
    value >>= 7;
  }
  out += char(value);
}

}  // namespace

std::optional<MessageIndexes> read_message_indexes(std::string_view after_id) {
  auto count = read_zigzag(after_id);
  if (!count || *count < 0 || *count > kMostIndexes) return std::nullopt;
  MessageIndexes read;
  if (*count == 0) read.path.push_back(0);
  for (int64_t i = 0; i < *count; ++i) {
    auto index = read_zigzag(after_id);
    if (!index || *index < 0 || *index > INT32_MAX) return std::nullopt;
    read.path.push_back(int32_t(*index));
  }
  read.body = after_id;
  return read;
}

std::string write_message_indexes(const std::vector<int32_t>& path) {
  std::string out;
  if (path.size() == 1 && path[0] == 0) return std::string(1, '\0');
  write_zigzag(out, int64_t(path.size()));
  for (int32_t index : path) write_zigzag(out, index);
  return out;
}

}  // namespace ravlin
