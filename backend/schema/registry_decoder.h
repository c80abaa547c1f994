#pragma once
// Decodes keys and values in the registry's framing for one read: the schema by id from the
// registry's store, the body by the schema's format. Keeps a reader per schema for the read's
// length, so a record costs no schema look-up and no allocation of the schema.
#include <map>
#include <memory>

#include "kafka/record_decoder.h"
#include "schema_store.h"

namespace ravlin {

class RegistryDecoder : public RecordDecoder {
 public:
  RegistryDecoder(std::shared_ptr<SchemaStore> store, std::string topic)
      : store_(std::move(store)), topic_(std::move(topic)) {}
  std::optional<Decoding> decode(std::string_view bytes, bool is_key) override;

 private:
  struct Reader {
    std::shared_ptr<const KnownSchema> schema;
    std::unique_ptr<AvroReader> avro;
    std::unique_ptr<ProtobufReader> protobuf;
  };
  std::shared_ptr<SchemaStore> store_;
  std::string topic_;
  std::map<int32_t, Reader> readers_;
};

// The decoder for reads of a topic; none when the connection names no registry. Fails for a
// registry whose URL or trust store is not usable.
Result<std::unique_ptr<RecordDecoder>> decoder_for(const ClusterConnection& connection,
                                                   const std::string& topic);

}  // namespace ravlin
