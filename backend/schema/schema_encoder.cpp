#include "schema_encoder.h"

#include <nlohmann/json.hpp>

#include "schema_store.h"

namespace ravlin {
namespace {

std::string framed(int32_t id, const std::string& body) {
  std::string out(5, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(1 + i)] = char(uint32_t(id) >> (24 - 8 * i) & 0xFF);
  return out + body;
}

// The body of `text` in the schema's format, with the part of the record it is in named.
Result<std::string> body_of(const KnownSchema& schema, const std::string& text, const char* part) {
  if (schema.format == "json") {
    // The registry's JSON Schema body is the JSON itself; it must at least be JSON.
    if (!nlohmann::json::accept(text)) {
      Error e = bad_request(std::string("The ") + part + " is not JSON.");
      e.code = "schema_mismatch";
      e.values.argument = part;
      e.values.reason = "not JSON";
      return e;
    }
    return text;
  }
  Result<std::string> body = schema.avro       ? avro_from_json(*schema.avro, text)
                             : schema.protobuf ? protobuf_from_json(*schema.protobuf, text)
                                               : Result<std::string>(bad_request(schema.failure));
  if (!body) {
    Error e = body.error();
    e.message = std::string("The ") + part + " does not fit its schema: " + e.message;
    if (e.code.empty() && e.kind == ErrorKind::BadRequest) {
      e.code = "schema_mismatch";
      e.values.argument = part;
      e.values.reason = body.error().message;
    }
    return e;
  }
  return body;
}

}  // namespace

Result<ProduceRequest> with_schema_bytes(ProduceRequest request) {
  if (!request.key_schema && !request.value_schema) return request;
  if (request.cluster.schema_registry.url.empty())
    return coded(bad_request("Writing with a schema needs the profile's schema registry."),
                 "registry_url_missing");
  auto store = SchemaStore::of(request.cluster.schema_registry);
  if (!store) return store.error();
  struct Part {
    const std::optional<SchemaChoice>& choice;
    std::optional<std::string>& text;
    const char* name;
  };
  for (Part part : {Part{request.key_schema, request.key, "key"},
                    Part{request.value_schema, request.value, "value"}}) {
    if (!part.choice) continue;
    auto schema = (*store)->subject_schema(part.choice->subject, part.choice->version);
    if (!schema) return schema.error();
    auto body = body_of(*schema->second, *part.text, part.name);
    if (!body) return body.error();
    part.text = framed(schema->first, *body);
  }
  return request;
}

}  // namespace ravlin
