#pragma once
// A record's headers, both ways: read whole (a name may hold NUL bytes) and in Kafka's order
// with duplicates kept, and built from the produce request's list.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handles.h"

namespace ravlin {

using HeaderList = std::vector<std::pair<std::string, std::optional<std::string>>>;

HeaderList headers_of(const rd_kafka_message_t* message);

HeadersPtr make_headers(const HeaderList& headers);

}  // namespace ravlin
