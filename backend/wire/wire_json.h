#pragma once
// The JSON form of the backend API's records: requests are read with errors that name the
// offending member, answers are written with the member names the page reads.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kafka/lag_history.h"
#include "kafka/topic_trend.h"
#include "kafka/records.h"
#include "result.h"

namespace ravlin {

// Answers keep their members in the order written, so record headers come out in Kafka's order.
using Json = nlohmann::ordered_json;

// Request bodies nested deeper than this are refused; the API's own records need four levels.
inline constexpr size_t kMaxBodyDepth = 64;

// Parses a request body; the error says where the text stops being JSON, or names the member
// whose number is too large, or that the body is nested too deeply.
Result<Json> parse_body(const std::string& body);

Result<ClusterConnection> read_cluster_connection(const Json& body);
Result<SchemaRegistryConnection> read_schema_registry(const Json& connection);
// For bodies that carry the connection in a `cluster` member next to the operation's own.
Result<ClusterConnection> read_cluster_member(const Json& body);
Result<std::string> read_name(const Json& body, const char* member);
Result<MessageQuery> read_message_query(const Json& body);
Result<ProduceRequest> read_produce_request(const Json& body);
Result<DeleteRecordsRequest> read_delete_request(const Json& body);
Result<ResetOffsetsRequest> read_reset_request(const Json& body);
Result<SearchRequest> read_search_request(const Json& body);
Result<TraceRequest> read_trace_request(const Json& body);
Result<TailRequest> read_tail_request(const Json& body);
Result<ExportRequest> read_export_request(const Json& body);

Json to_json(const ClusterCheck& check);
Json to_json(const ClusterOverview& overview);
Json to_json(const ClusterMetrics& metrics);
Json to_json(const std::vector<TopicSize>& sizes);
Json to_json(const TopicDescription& description);
// A key or value in the registry's framing also carries `keyDecoding` / `valueDecoding`:
// {schemaId, format?, subject?, version?, decoded (the JSON, as text) | error (one line)}.
Json to_json(const MessageRecord& record);
Json to_json(const Decoding& decoding);
Json to_json(const GroupSummary& group);
Json to_json(const GroupTrendAnswer& trend);
Json to_json(const TopicTrendAnswer& trend);
Json to_json(const GroupDescription& description);
Json error_json(const std::string& message);
// The answer of a failure: `error` (the English sentence), `code`, and the values it names.
Json error_json(const Error& error);
// An integer member within [lo, hi]; absent or null is none when `nullable`.
Result<std::optional<int64_t>> read_integer(const Json& obj, const std::string& name, bool nullable,
                                            int64_t lo, int64_t hi);

// Bytes become text: valid UTF-8 unchanged, anything else with U+FFFD per invalid sequence.
std::string utf8_text(const std::string& bytes);
bool is_valid_utf8(const std::string& bytes);
std::string base64(const std::string& bytes);
// Strict standard Base64 with padding; none when the text is not that.
std::optional<std::string> from_base64(const std::string& text);

}  // namespace ravlin
