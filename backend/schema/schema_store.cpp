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

// The texts of the schemas a schema imports, and of those they import, by import name.
Result<std::map<std::string, std::string>> imports_of(const RegistryClient& client,
                                                      const std::vector<SchemaReference>& refs) {
  std::map<std::string, std::string> imports;
  std::vector<SchemaReference> pending = refs;
  while (!pending.empty()) {
    SchemaReference reference = std::move(pending.back());
    pending.pop_back();
    if (imports.contains(reference.name)) continue;
    auto fetched = client.schema_of_subject(reference.schema.subject, reference.schema.version);
    if (!fetched)
      return bad_request("The import '" + reference.name +
                         "' cannot be had: " + fetched.error().message);
    imports[reference.name] = std::move(fetched->text);
    pending.insert(pending.end(), fetched->references.begin(), fetched->references.end());
  }
  return imports;
}

}  // namespace

std::shared_ptr<const KnownSchema> SchemaStore::known_of(RegistrySchema fetched) {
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
    auto imports = imports_of(client_, fetched.references);
    auto parsed = imports ? ProtobufSchema::parse(fetched.text, *imports)
                          : Result<std::shared_ptr<const ProtobufSchema>>(imports.error());
    if (parsed)
      known->protobuf = std::move(*parsed);
    else
      known->failure = parsed.error().message;
  } else if (fetched.type == "JSON") {
    // The body is the JSON itself; the schema only says what it may hold.
    known->format = "json";
  } else {
    known->format = "unknown";
    known->failure = "The registry names an unknown schema type '" + fetched.type + "'.";
  }
  return known;
}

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
  // Parsing may ask the registry for imports, so it happens before the state is locked.
  std::shared_ptr<const KnownSchema> known;
  if (fetched) known = known_of(std::move(*fetched));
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
  known_[id] = known;
  return known;
}

}  // namespace ravlin

namespace ravlin {

Result<std::pair<int32_t, std::shared_ptr<const KnownSchema>>> SchemaStore::subject_schema(
    const std::string& subject, int32_t version) {
  auto fetched = client_.schema_of_subject(subject, version);
  if (!fetched) return fetched.error();
  int32_t id = fetched->id;
  auto known = schema(id);
  if (!known) return known.error();
  return std::pair{id, *known};
}

}  // namespace ravlin
