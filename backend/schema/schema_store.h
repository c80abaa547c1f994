#pragma once
// The schemas of one registry, kept for the backend's lifetime: a registry's id names one schema
// forever, so a schema is asked for and parsed once, whatever reads need it. One store per
// registry address and login; a registry that does not answer slows only its own store.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "avro_codec.h"
#include "protobuf_codec.h"
#include "registry_client.h"

namespace ravlin {

struct KnownSchema {
  std::string format;  // "avro", "protobuf" or "json"
  std::vector<SubjectVersion> filed_under;
  std::shared_ptr<const AvroSchema> avro;          // set for an Avro schema that parsed
  std::shared_ptr<const ProtobufSchema> protobuf;  // set for a Protobuf schema that parsed
  std::string failure;                             // why records of this schema are not decoded
};

// How long an unknown id or an unreachable registry is believed before it is asked again: a
// read of many records then waits for the registry once, not once per record.
inline constexpr std::chrono::seconds kRegistryFailureMemory{10};

class SchemaStore {
 public:
  // The store of the connection's registry, made on first use. Fails like RegistryClient::open.
  static Result<std::shared_ptr<SchemaStore>> of(const SchemaRegistryConnection& connection);

  // Known schemas answer at once, even while another thread waits for the registry.
  Result<std::shared_ptr<const KnownSchema>> schema(int32_t id);
  // The schema a subject holds at a version (0: the latest) and its id, asked of the registry
  // each time, since a subject gains versions. Fails like RegistryClient::schema_of_subject.
  Result<std::pair<int32_t, std::shared_ptr<const KnownSchema>>> subject_schema(
      const std::string& subject, int32_t version);

  explicit SchemaStore(RegistryClient client) : client_(std::move(client)) {}

 private:
  using Time = std::chrono::steady_clock::time_point;
  std::optional<Result<std::shared_ptr<const KnownSchema>>> remembered(int32_t id, Time now);
  std::shared_ptr<const KnownSchema> known_of(RegistrySchema fetched);

  RegistryClient client_;
  std::mutex state_mutex_;  // guards the maps below, never held while the registry is asked
  std::map<int32_t, std::shared_ptr<const KnownSchema>> known_;
  std::map<int32_t, std::pair<Time, Error>> unknown_;
  std::optional<std::pair<Time, Error>> unreachable_;
  std::mutex fetch_mutex_;  // one question to the registry at a time
};

}  // namespace ravlin
