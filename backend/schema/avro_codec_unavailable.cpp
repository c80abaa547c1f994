// The build for a platform where the Avro library is not built: every schema is refused with
// the reason, so each record says why it is shown as its bytes.
#include "avro_codec.h"

namespace ravlin {

struct AvroSchema::Impl {};
struct AvroReader::State {};

Result<std::shared_ptr<const AvroSchema>> AvroSchema::parse(const std::string&) {
  return bad_request("Avro decoding is not available in this build.");
}
AvroSchema::~AvroSchema() = default;
AvroReader::AvroReader(std::shared_ptr<const AvroSchema> schema) : schema_(std::move(schema)) {}
AvroReader::~AvroReader() = default;
Result<std::string> AvroReader::to_json(std::string_view, std::string*) {
  return bad_request("Avro decoding is not available in this build.");
}
Result<std::string> avro_from_json(const AvroSchema&, const std::string&) {
  return bad_request("Avro encoding is not available in this build.");
}
bool avro_available() { return false; }

}  // namespace ravlin
