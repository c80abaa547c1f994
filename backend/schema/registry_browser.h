#pragma once
// Browsing and changing a schema registry's subjects: its subjects, their versions and
// compatibility, registering a version after a compatibility check, and deleting. Each call
// asks the registry afresh (a subject changes under the user's eyes), within the client's
// timeouts. Failures carry a sentence that names the subject or version concerned.
#include "registry_client.h"
#include "registry_records.h"

namespace ravlin {

// Every subject with its newest version, by name. Asks for the subjects' newest versions a few
// at a time, so a registry of thousands of subjects answers in seconds.
Result<std::vector<SubjectSummary>> list_subjects(const RegistryClient& registry);
// NotFound names the subject.
Result<SubjectVersions> subject_versions(const RegistryClient& registry,
                                         const std::string& subject);
Result<SchemaVersion> schema_version(const RegistryClient& registry, const SubjectVersionName& at);
Result<CompatibilityLevels> compatibility_levels(const RegistryClient& registry,
                                                 const std::string& subject);
// A subject without versions takes any schema: `first_version` says so. A schema the registry
// cannot parse is a BadRequest with the registry's reason.
Result<CompatibilityVerdict> check_compatibility(const RegistryClient& registry,
                                                 const NewSchema& schema);
// Checks first and registers only a compatible schema (Refused with the reasons otherwise).
Result<RegisteredSchema> register_schema(const RegistryClient& registry, const NewSchema& schema);
// The versions deleted.
Result<std::vector<int32_t>> delete_schema(const RegistryClient& registry,
                                           const SchemaDeletion& deletion);

// A registry's pretty-printed text of a schema: Avro and JSON Schema indented, Protobuf as is.
std::string pretty_schema(const std::string& type, const std::string& text);

}  // namespace ravlin
