#pragma once
// The JSON form of the backend API's records: requests are read with errors that name the
// offending member, answers are written with the member names the page reads.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "records.h"
#include "result.h"

namespace ravlin {

// Parses a request body; the error says where the text stops being JSON.
Result<nlohmann::json> parse_body(const std::string& body);

Result<ClusterConnection> read_cluster_connection(const nlohmann::json& body);
// For bodies that carry the connection in a `cluster` member next to the operation's own.
Result<ClusterConnection> read_cluster_member(const nlohmann::json& body);
Result<std::string> read_name(const nlohmann::json& body, const char* member);
Result<MessageQuery> read_message_query(const nlohmann::json& body);
Result<ProduceRequest> read_produce_request(const nlohmann::json& body);
Result<DeleteRecordsRequest> read_delete_request(const nlohmann::json& body);
Result<ResetOffsetsRequest> read_reset_request(const nlohmann::json& body);

nlohmann::json to_json(const ClusterCheck& check);
nlohmann::json to_json(const ClusterOverview& overview);
nlohmann::json to_json(const ClusterMetrics& metrics);
nlohmann::json to_json(const TopicDescription& description);
nlohmann::json to_json(const MessageRecord& record);
nlohmann::json to_json(const GroupSummary& group);
nlohmann::json to_json(const GroupDescription& description);
nlohmann::json error_json(const std::string& message);

// Bytes become text: valid UTF-8 unchanged, anything else with U+FFFD per invalid sequence.
std::string utf8_text(const std::string& bytes);
bool is_valid_utf8(const std::string& bytes);
std::string base64(const std::string& bytes);

}  // namespace ravlin
