#include "schema_store.h"

namespace ravlin {
namespace {

std::string store_key(const SchemaRegistryConnection& c) {
  std::string key;
  for (const std::string* part :
       {&c.url, &c.username, &c.password, &c.truststore_location, &c.truststore_password}) {
    key += std::to_string(part->size());
    key += ':';
    key += *part;
  }
  return key;
}

std::shared_ptr<const KnownSchema> known_of(RegistrySchema fetched) {
  auto known = std::make_shared<KnownSchema>();
  known->filed_under = std::move(fetched.filed_under);
  if (fetched.type == "AVRO") {
    known->format = "avro";
    auto parsed = AvroSchema::parse(fetched.text);
    if (parsed)
      known->avro = std::move(*parsed);
    else
      known->failure = parsed.error().message;
  } else if (fetched.type == "PROTOBUF") {
    known->format = "protobuf";
    known->failure = "Protobuf records are not decoded yet.";
  } else if (fetched.type == "JSON") {
    known->format = "json";
    known->failure = "Records written with a JSON Schema are not decoded yet.";
  } else {
    known->format = "unknown";
    known->failure = "The registry names an unknown schema type '" + fetched.type + "'.";
  }
  return known;
}

}  // namespace

Result<std::shared_ptr<SchemaStore>> SchemaStore::of(const SchemaRegistryConnection& connection) {
  static std::mutex stores_mutex;
  static std::map<std::string, std::shared_ptr<SchemaStore>> stores;
  std::string key = store_key(connection);
  {
    std::lock_guard lock(stores_mutex);
    auto it = stores.find(key);
    if (it != stores.end()) return it->second;
  }
  // Reading the trust store happens outside the lock.
  auto client = RegistryClient::open(connection);
  if (!client) return client.error();
  std::lock_guard lock(stores_mutex);
  auto& store = stores[key];
  if (!store) store = std::make_shared<SchemaStore>(std::move(*client));
  return store;
}

std::optional<Result<std::shared_ptr<const KnownSchema>>> SchemaStore::remembered(int32_t id,
                                                                                  Time now) {
  std::lock_guard lock(state_mutex_);
  if (auto it = known_.find(id); it != known_.end()) return it->second;
  if (auto it = unknown_.find(id); it != unknown_.end() && now < it->second.first)
    return it->second.second;
  if (unreachable_ && now < unreachable_->first) return unreachable_->second;
  return std::nullopt;
}

Result<std::shared_ptr<const KnownSchema>> SchemaStore::schema(int32_t id) {
  if (auto answer = remembered(id, std::chrono::steady_clock::now())) return *answer;
  std::lock_guard fetching(fetch_mutex_);
  // Another thread may have asked while this one waited.
  if (auto answer = remembered(id, std::chrono::steady_clock::now())) return *answer;
  auto fetched = client_.schema_by_id(id);
  Time until = std::chrono::steady_clock::now() + kRegistryFailureMemory;
  std::lock_guard lock(state_mutex_);
  if (!fetched) {
    if (fetched.error().kind == ErrorKind::NotFound)
      unknown_[id] = {until, fetched.error()};
    else
      unreachable_ = {until, fetched.error()};
    return fetched.error();
  }
  unreachable_.reset();
  auto known = known_of(std::move(*fetched));
  known_[id] = known;
  return known;
}

}  // namespace ravlin
