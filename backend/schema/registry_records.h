#pragma once
// What browsing and changing a schema registry takes and gives: plain records, free of HTTP
// and JSON, shared by the registry operations and the API's wire form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kafka/records.h"

namespace ravlin {

// A subject as the list shows it: the type and number of its newest version.
struct SubjectSummary {
  std::string subject;
  std::string type;  // "AVRO", "PROTOBUF" or "JSON"
  int32_t latest_version = 0;
  int32_t latest_id = 0;
};

// One schema can be filed under several subjects (the same text registered twice).
struct SubjectVersion {
  std::string subject;
  int32_t version = 0;
};

// Another subject's schema that a schema builds on (a Protobuf import, an Avro named type),
// under the name it imports it by.
struct SchemaReference {
  std::string name;
  SubjectVersion schema;
};

struct SchemaVersion {
  std::string subject;
  int32_t version = 0;
  int32_t id = 0;
  std::string type;
  std::string text;    // as registered
  std::string pretty;  // indented for reading; Protobuf text as registered
  std::vector<SchemaReference> references;
};

struct SubjectVersions {
  std::string subject;
  std::vector<int32_t> versions;  // oldest first; soft-deleted ones left out
};

// `subject_level` is empty when the subject has no level of its own and follows the global one.
struct CompatibilityLevels {
  std::string subject;
  std::string subject_level;
  std::string global_level;
};

// A schema offered for a subject: to check against its versions, or to register.
struct NewSchema {
  std::string subject;
  std::string type;
  std::string text;
  std::vector<SchemaReference> references;
};

struct CompatibilityVerdict {
  bool compatible = false;
  std::vector<std::string> reasons;  // the registry's account of what breaks, when it gives one
  bool first_version = false;        // no version yet, so nothing to be compatible with
};

struct RegisteredSchema {
  int32_t id = 0;
  int32_t version = 0;
  bool already_registered = false;  // the same text was there: no new version was made
};

// Deletes a version (when `version` is set) or the whole subject. Soft unless `permanent`;
// a permanent deletion first soft-deletes what is not yet.
struct SchemaDeletion {
  std::string subject;
  std::optional<int32_t> version;
  bool permanent = false;
};

// Every request of the registry endpoints carries the cluster connection with its registry.
template <class Request>
struct RegistryRequest {
  ClusterConnection cluster;
  Request request;
};

struct SubjectName {
  std::string subject;
};

struct SubjectVersionName {
  std::string subject;
  std::optional<int32_t> version;  // none: the latest
};

}  // namespace ravlin
