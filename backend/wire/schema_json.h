#pragma once
// The JSON form of the registry endpoints' records. Every request names the cluster connection
// in `cluster`, whose `schemaRegistry` is the registry asked.
#include "schema/registry_records.h"
#include "wire_json.h"

namespace ravlin {

Result<RegistryRequest<SubjectName>> read_registry_request(const Json& body);
// `subject` is optional here: without it only the global level is asked for.
Result<RegistryRequest<SubjectName>> read_compatibility_request(const Json& body);
// {subject, version?}: no version, or null, is the latest.
Result<RegistryRequest<SubjectVersionName>> read_schema_version_request(const Json& body);
// {subject, schemaType ("AVRO" when absent), schema, references?}
Result<RegistryRequest<NewSchema>> read_new_schema_request(const Json& body);
// {subject, version?, permanent?, confirm?}: a permanent deletion carries the subject's name
// again in `confirm`, as the user typed it.
Result<RegistryRequest<SchemaDeletion>> read_schema_deletion_request(const Json& body);

Json to_json(const std::vector<SubjectSummary>& subjects);
Json to_json(const SubjectVersions& versions);
Json to_json(const SchemaVersion& version);
Json to_json(const CompatibilityLevels& levels);
Json to_json(const CompatibilityVerdict& verdict);
Json to_json(const RegisteredSchema& registered);

}  // namespace ravlin
