#include "record_headers.h"

#include <cstddef>
#include <cstring>

namespace ravlin {
namespace {

// librdkafka hands out a header's name as a C string only, which would cut a name that holds a
// NUL byte. Its header record keeps the full length just before the name; this mirrors that
// record (librdkafka 2.x) and takes the length only where the record agrees with everything the
// public call returned, else the C string's length.
struct HeaderRecord {
  size_t serialized_size;
  size_t value_size;
  size_t name_size;
  const char* value;
  char name[1];
};

size_t name_length(const char* name, const void* value, size_t value_size) {
  size_t visible = std::strlen(name);
  const auto* record = reinterpret_cast<const HeaderRecord*>(name - offsetof(HeaderRecord, name));
  if (record->value != value || record->value_size != value_size) return visible;
  size_t full = record->name_size;
  if (full <= visible || full + value_size + 2 > record->serialized_size) return visible;
  // A present value is stored right after the name and its terminator.
  if (value && static_cast<const char*>(value) != name + full + 1) return visible;
  return name[full] == '\0' ? full : visible;
}

}  // namespace

HeaderList headers_of(const rd_kafka_message_t* message) {
  HeaderList list;
  rd_kafka_headers_t* headers = nullptr;
  if (rd_kafka_message_headers(message, &headers) != RD_KAFKA_RESP_ERR_NO_ERROR || !headers)
    return list;
  const char* name;
  const void* value;
  size_t size;
  for (size_t i = 0;
       rd_kafka_header_get_all(headers, i, &name, &value, &size) == RD_KAFKA_RESP_ERR_NO_ERROR; ++i)
    list.emplace_back(
        std::string(name, name_length(name, value, size)),
        value ? std::optional<std::string>(std::string(static_cast<const char*>(value), size))
              : std::nullopt);
  return list;
}

HeadersPtr make_headers(const HeaderList& headers) {
  HeadersPtr made(rd_kafka_headers_new(headers.size()));
  for (const auto& [name, value] : headers)
    rd_kafka_header_add(made.get(), name.data(), ssize_t(name.size()),
                        value ? value->data() : nullptr, value ? ssize_t(value->size()) : 0);
  return made;
}

}  // namespace ravlin
