#include "registry_decoder.h"

namespace ravlin {

std::optional<Decoding> RegistryDecoder::decode(std::string_view bytes) {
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
    Reader reader{*schema, nullptr};
    if ((*schema)->avro) reader.avro = std::make_unique<AvroReader>((*schema)->avro);
    it = readers_.emplace(*id, std::move(reader)).first;
  }
  const KnownSchema& schema = *it->second.schema;
  d.format = schema.format;
  d.subject = schema.subject;
  d.version = schema.version;
  if (!it->second.avro) {
    d.failure = schema.failure;
    return d;
  }
  auto json = it->second.avro->to_json(bytes.substr(5));
  if (json)
    d.json = std::move(*json);
  else
    d.failure = json.error().message;
  return d;
}

Result<std::unique_ptr<RecordDecoder>> decoder_for(const ClusterConnection& connection) {
  if (connection.schema_registry.url.empty()) return std::unique_ptr<RecordDecoder>();
  auto store = SchemaStore::of(connection.schema_registry);
  if (!store) return store.error();
  return std::unique_ptr<RecordDecoder>(std::make_unique<RegistryDecoder>(std::move(*store)));
}

}  // namespace ravlin
