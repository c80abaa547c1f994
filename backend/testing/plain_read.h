#pragma once
// Test support: ground truth for searches, read with a plain librdkafka consumer apart from the
// backend, and a client for the backend's streamed JSON Lines answers.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/backend_process.h"
#include "testing/kafka_seed.h"

namespace ravlin::testing {

struct PlainRecord {
  int partition = 0;
  int64_t offset = 0;
  int64_t timestamp = 0;
  std::optional<std::string> key, value;
  std::vector<std::pair<std::string, std::optional<std::string>>> headers;
};

// Every record of the topic up to its end offsets now, partition by partition in offset order.
std::vector<PlainRecord> read_whole_topic(const std::string& topic,
                                          const std::string& bootstrap = broker_address());

struct StreamedAnswer {
  int status = 0;
  std::vector<nlohmann::json> lines;  // for a status other than 200: the one ErrorBody
  std::vector<nlohmann::json> of_type(const std::string& type) const;
  const nlohmann::json* last(const std::string& type) const;
};

// Posts to a streaming endpoint and gathers its lines; `keep_going` (when given) sees each line
// as it arrives and may answer false to close the connection there.
StreamedAnswer stream_post(const BackendProcess& backend, const std::string& path,
                           const nlohmann::json& body,
                           const std::function<bool(const nlohmann::json&)>& keep_going = nullptr);

}  // namespace ravlin::testing
