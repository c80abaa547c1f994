#pragma once
// The Kafka layer's records as plain structs: what its operations take and give. The HTTP side
// maps them to and from the JSON the page speaks (wire/wire_json). Offsets and timestamps are
// 64-bit; timestamps are milliseconds since the Unix epoch.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ravlin {

// A schema registry that speaks the common registry REST API; an empty URL means none.
struct SchemaRegistryConnection {
  std::string url;  // http or https, up to the API's root ("…/apis/ccompat/v7")
  std::string username;
  std::string password;
  std::string truststore_location;
  std::string truststore_password;

  bool operator==(const SchemaRegistryConnection&) const = default;
};

struct ClusterConnection {
  std::string bootstrap_servers;
  std::string security_protocol;
  std::string sasl_mechanism;
  std::string sasl_username;
  std::string sasl_password;
  std::string truststore_location;
  std::string truststore_password;
  std::string keystore_location;
  std::string keystore_password;
  // Set on profiles of clusters the user must not change by mistake: every change is refused.
  bool read_only = false;
  // Where keys and values written with a schema find it. Read-only with the profile.
  SchemaRegistryConnection schema_registry;

  bool operator==(const ClusterConnection&) const = default;
};

struct ClusterCheck {
  std::string cluster_id;
  std::optional<int32_t> controller;
  int node_count = 0;
};

struct BrokerInfo {
  int32_t id = 0;
  std::string host;
  int port = 0;
  std::optional<std::string> rack;
  bool controller = false;
};

struct ClusterOverview {
  std::string cluster_id;
  std::optional<int32_t> controller;
  std::vector<BrokerInfo> brokers;
  int64_t topics = 0;
  int64_t partitions = 0;
  int64_t replicas = 0;
  int64_t under_replicated = 0;
  int64_t offline = 0;
};

struct TopTopic {
  std::string name;
  int partitions = 0;
  int64_t messages = 0;
};

// A topic's size as the topic list shows it. `records` is the sum of end minus earliest offset
// over its partitions; unknown while a partition has no leader, since its offsets cannot be read.
struct TopicSize {
  std::string name;
  int partitions = 0;
  std::optional<int64_t> records;
};

struct ClusterMetrics {
  int64_t messages = 0;
  int64_t groups = 0;
  std::vector<TopTopic> top_topics;
};

struct PartitionInfo {
  int32_t partition = 0;
  int32_t leader = -1;
  std::vector<int32_t> replicas;
  std::vector<int32_t> isr;
  int64_t earliest = 0;
  int64_t latest = 0;
};

struct TopicDescription {
  std::string topic;
  std::vector<PartitionInfo> partitions;
  std::vector<std::pair<std::string, std::string>> configs;  // sorted by name
};

enum class ReadPosition { Earliest, Latest, Timestamp };

struct MessageQuery {
  ClusterConnection cluster;
  std::string topic;
  std::optional<int32_t> partition;  // none: all partitions
  ReadPosition position = ReadPosition::Earliest;
  int64_t timestamp = 0;  // only for ReadPosition::Timestamp
  int limit = 100;
  bool preview = false;  // values longer than kPreviewBytes come cut, flagged, with their length
  // A key or value that is not UTF-8 comes as its Base64 alone, without a text with its bad
  // bytes replaced: large binary values then travel once.
  bool base64_only = false;
};

// How much of a long value a query with `preview` carries; the full record is fetched apart.
inline constexpr size_t kPreviewBytes = 4096;

// How a key or value written with a schema was read: the schema's id from the record's framing,
// the subject and version the registry files it under, and the JSON it decoded to, or why not.
struct Decoding {
  std::string format;  // "avro", "protobuf", "json"; empty when the schema could not be had
  int32_t schema_id = 0;
  std::string subject;  // empty when the registry named none
  int32_t version = 0;  // 0 when unknown
  std::optional<std::string> json;
  // The format's own JSON when `json` shows some values as people read them (an Avro timestamp
  // as a date and time rather than its count of milliseconds); none when the two are the same.
  std::optional<std::string> raw_json;
  std::string failure;  // one line, set when `json` is none
};

// Keys, values and header values are the record's raw bytes; none is a null.
struct MessageRecord {
  std::string topic;  // set by scans, which may read several topics
  int32_t partition = 0;
  int64_t offset = 0;
  int64_t timestamp = 0;
  std::optional<std::string> key;
  std::optional<std::string> value;
  std::vector<std::pair<std::string, std::optional<std::string>>> headers;
  // Set when `value` holds only the first bytes of a longer value: the whole value's length.
  std::optional<int64_t> full_value_size;
  // Set only for a key or value in the registry's framing, when the connection has a registry.
  std::optional<Decoding> key_decoding;
  std::optional<Decoding> value_decoding;
  // Set by a trace: what of the record equals the id ("key", "header:<name>", "json:<path>").
  std::string matched_by;
};

// A registry subject to write a key or value with; version 0 is the subject's latest.
struct SchemaChoice {
  std::string subject;
  int32_t version = 0;
};

struct ProduceRequest {
  ClusterConnection cluster;
  std::string topic;
  std::optional<int32_t> partition;  // none: the partitioner chooses
  std::optional<std::string> key;
  std::optional<std::string> value;  // none: a null value (a tombstone on a compacted topic)
  std::vector<std::pair<std::string, std::optional<std::string>>>
      headers;  // in order; none: a null value
  // Set: the key or value is JSON to be written with that schema in the registry's wire format.
  std::optional<SchemaChoice> key_schema;
  std::optional<SchemaChoice> value_schema;
};

// Where Kafka stored a produced record.
struct ProducedRecord {
  int32_t partition = 0;
  int64_t offset = 0;
};

struct DeleteRecordsRequest {
  ClusterConnection cluster;
  std::string topic;
  int32_t partition = 0;
  int64_t offset = 0;  // the newest record to delete
};

struct GroupSummary {
  std::string group_id;
  std::string state;
  // Filled by the list that also counts members and lag; none where they could not be read.
  std::optional<int> members;
  std::optional<int64_t> total_lag;
  // How old the oldest unconsumed record of any partition is, in milliseconds (negative where its
  // time lies ahead of this machine's clock); 0 when caught up; none where it could not be read.
  std::optional<int64_t> time_lag_ms;
};

// Which clock a record's timestamp comes from: the producer's (create time) or the broker's at
// the moment it wrote the record (log append time), as the topic's configuration says.
enum class TimestampKind { Unknown, Create, LogAppend };

struct GroupMember {
  std::string consumer_id;
  std::string client_id;
  std::string host;
  std::vector<std::string> assignments;  // "topic-partition"
};

struct GroupOffset {
  GroupOffset() = default;
  GroupOffset(std::string topic, int32_t partition, int64_t committed, int64_t latest, int64_t lag)
      : topic(std::move(topic)),
        partition(partition),
        committed(committed),
        latest(latest),
        lag(lag) {}

  std::string topic;
  int32_t partition = 0;
  int64_t committed = 0;
  int64_t latest = 0;
  int64_t lag = 0;
  // The first unconsumed record (the first at or after `committed`): its time, and its age when
  // the group was described. None when the partition is caught up or the record was not read.
  std::optional<int64_t> record_timestamp;
  std::optional<int64_t> time_lag_ms;
  TimestampKind timestamp_kind = TimestampKind::Unknown;
};

struct GroupDescription {
  std::string group;
  std::string state;
  std::vector<GroupMember> members;
  std::vector<GroupOffset> offsets;
  int64_t total_lag = 0;
  // The worst partition's time lag and its timestamps' kind; 0 when caught up. None when a
  // lagging partition's record could not be read, with the reason in `time_lag_error`.
  std::optional<int64_t> time_lag_ms;
  TimestampKind timestamp_kind = TimestampKind::Unknown;
  std::optional<std::string> time_lag_error;
};

enum class ResetStrategy { Earliest, Latest, Timestamp, Offset, Shift };

struct PartitionTarget {
  std::string topic;
  int32_t partition = 0;
  std::optional<int64_t> offset;  // none: leave this partition unchanged
};

struct ResetOffsetsRequest {
  ClusterConnection cluster;
  std::string group;
  ResetStrategy strategy = ResetStrategy::Earliest;
  int64_t timestamp = 0;                 // only for ResetStrategy::Timestamp
  std::vector<PartitionTarget> targets;  // only for ResetStrategy::Offset
  int64_t shift = 0;  // only for ResetStrategy::Shift: added to each committed offset
  std::optional<std::string> topic;  // none: every topic the group has committed offsets for
};

// One partition of a reset as it would be written.
struct ResetPreviewRow {
  std::string topic;
  int32_t partition = 0;
  std::optional<int64_t> committed;  // none: the group has no committed offset here yet
  int64_t target = 0;
  int64_t earliest = 0;
  int64_t latest = 0;
  std::optional<int64_t> lag_before;
  int64_t lag_after = 0;
};

struct NewTopicRequest {
  ClusterConnection cluster;
  std::string topic;
  int32_t partitions = 1;
  int32_t replication_factor = 1;
  std::vector<std::pair<std::string, std::string>> configs;
  bool validate_only = false;
};

struct TopicCreation {
  std::string topic;
  bool created = false;                 // false: only checked by Kafka
  std::vector<std::string> collisions;  // existing topics equal up to '.' versus '_'
};

struct AddPartitionsRequest {
  ClusterConnection cluster;
  std::string topic;
  int32_t total = 0;  // the topic's new partition count
};

enum class ConfigSource { Topic, Broker, Default, Other };

struct TopicConfigEntry {
  std::string name;
  std::optional<std::string> value;  // none: sensitive or unset
  ConfigSource source = ConfigSource::Other;
  bool read_only = false;
  bool sensitive = false;
};

struct ConfigChange {
  std::string name;
  std::optional<std::string> value;  // none: back to the default
};

struct AlterConfigsRequest {
  ClusterConnection cluster;
  std::string topic;
  std::vector<ConfigChange> changes;
};

// Searching inside a topic: conditions that must all hold for a record to match.
enum class MatchField { Key, Value, HeaderName, HeaderValue, JsonField };
enum class MatchOp { Contains, NotContains, Equals, NotEquals, Regex, GreaterThan, LessThan };

struct MatchCondition {
  MatchField field = MatchField::Value;
  MatchOp op = MatchOp::Contains;
  std::string text;  // the needle, the pattern, or the number to compare with
  std::string path;  // JsonField only: "user.id" or "/items/0/sku"
  bool case_sensitive = true;
};

enum class SearchStart { Earliest, Timestamp, Offset, LastPerPartition };

// Where the previous page of a search ended in one partition; an empty topic is the search's
// own topic.
struct ResumeAt {
  std::string topic;
  int32_t partition = 0;
  int64_t offset = 0;
};

inline constexpr size_t kMaxSearchTopics = 50;

struct SearchRequest {
  ClusterConnection cluster;
  std::string topic;
  // Several topics searched in one read: named, or every topic whose name matches the pattern
  // (a whole-name regular expression). Empty and empty: `topic` alone.
  std::vector<std::string> topics;
  std::string topic_pattern;
  // A key "equals" condition reads only the partitions the default partitioners give the key,
  // unless this asks for all of them (a producer with its own partitioner, a topic that grew).
  bool all_partitions = false;
  std::optional<int32_t> partition;  // none: all partitions
  SearchStart start = SearchStart::Earliest;
  int64_t start_value = 0;           // the time, the offset, or N, by `start`
  std::optional<int64_t> from_time;  // the record time window, inclusive
  std::optional<int64_t> to_time;
  std::vector<MatchCondition> conditions;
  int max_matches = 500;
  std::optional<int64_t> max_scanned;
  // Where the previous page of results ended, per partition: for the last N, the first offset
  // not to read again (the read goes further back); otherwise the next offset to read.
  std::vector<ResumeAt> resume;
  int64_t per_partition = 0;  // records taken from each partition at most; 0: no cap
  bool preview = false;       // as a query's: values longer than kPreviewBytes come cut
  // A trace's window: each range also ends at the first offset past `to_time`, found by time,
  // so only the window is read (a record written out of time order after it is not seen).
  bool end_by_time = false;
};

// Records that carry one id, across topics, within a time window around a moment.
struct TraceRequest {
  ClusterConnection cluster;
  std::vector<std::string> topics;
  std::string topic_pattern;
  std::string id;
  int64_t from_time = 0;
  int64_t to_time = 0;
  bool by_key = true;
  bool by_header = true;
  std::string header;     // empty: any header
  std::string json_path;  // empty: values are not looked into
  int max_matches = 1000;
};

// Following a topic from its end offsets onwards.
struct TailRequest {
  ClusterConnection cluster;
  std::string topic;
  std::optional<int32_t> partition;
  std::vector<MatchCondition> conditions;
};

enum class ExportFormat { JsonLines, Csv };

// A whole search written into a file of the user's storage folder.
struct ExportRequest {
  SearchRequest search;
  std::string folder;
  ExportFormat format = ExportFormat::JsonLines;
};

}  // namespace ravlin
