#include "registry_decoder.h"

#include <nlohmann/json.hpp>

namespace ravlin {

namespace {

// The subject the record names by the usual rule ("<topic>-key", "<topic>-value") when the
// schema is filed under it, else the first the registry names.
const SubjectVersion* shown_subject(const KnownSchema& schema, const std::string& topic,
                                    bool is_key) {
  std::string usual = topic + (is_key ? "-key" : "-value");
  for (const auto& filed : schema.filed_under)
    if (filed.subject == usual) return &filed;
  return schema.filed_under.empty() ? nullptr : &schema.filed_under.front();
}

}  // namespace

std::optional<Decoding> RegistryDecoder::decode(std::string_view bytes, bool is_key) {
  auto id = framed_schema_id(bytes);
  if (!id) return std::nullopt;
  Decoding d;
  d.schema_id = *id;
  auto it = readers_.find(*id);
  if (it == readers_.end()) {
    auto schema = store_->schema(*id);
    if (!schema) {
      // Asked again by the store after a while; this read does not keep the failure.
      d.failure = schema.error().message;
      return d;
    }
    Reader reader{*schema, nullptr, nullptr};
    if ((*schema)->avro) reader.avro = std::make_unique<AvroReader>((*schema)->avro);
    if ((*schema)->protobuf)
      reader.protobuf = std::make_unique<ProtobufReader>((*schema)->protobuf);
    it = readers_.emplace(*id, std::move(reader)).first;
  }
  const KnownSchema& schema = *it->second.schema;
  d.format = schema.format;
  if (const SubjectVersion* filed = shown_subject(schema, topic_, is_key)) {
    d.subject = filed->subject;
    d.version = filed->version;
  }
  std::string_view body = bytes.substr(5);
  if (schema.format == "json") {
    if (nlohmann::json::accept(body))
      d.json = std::string(body);
    else
      d.failure = "The bytes are not the JSON a JSON Schema describes.";
    return d;
  }
  if (!it->second.avro && !it->second.protobuf) {
    d.failure = schema.failure;
    return d;
  }
  std::string raw;
  auto json =
      it->second.avro ? it->second.avro->to_json(body, &raw) : it->second.protobuf->to_json(body);
  if (json) {
    d.json = std::move(*json);
    if (!raw.empty()) d.raw_json = std::move(raw);
  } else {
    d.failure = json.error().message;
  }
  return d;
}

Result<std::unique_ptr<RecordDecoder>> decoder_for(const ClusterConnection& connection,
                                                   const std::string& topic) {
  if (connection.schema_registry.url.empty()) return std::unique_ptr<RecordDecoder>();
  auto store = SchemaStore::of(connection.schema_registry);
  if (!store) return store.error();
  return std::unique_ptr<RecordDecoder>(
      std::make_unique<RegistryDecoder>(std::move(*store), topic));
}

}  // namespace ravlin
