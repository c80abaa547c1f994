// The build for a platform where the Protobuf library is not built: every schema is refused
// with the reason, so each record says why it is shown as its bytes.
#include "protobuf_codec.h"

namespace ravlin {
namespace {
Error unavailable_here() {
  return bad_request("Protobuf decoding is not available in this build.");
}
}  // namespace

struct ProtobufSchema::Impl {};
struct ProtobufReader::State {};

Result<std::shared_ptr<const ProtobufSchema>> ProtobufSchema::parse(
    const std::string&, const std::map<std::string, std::string>&) {
  return unavailable_here();
}
ProtobufSchema::~ProtobufSchema() = default;
std::vector<std::string> protobuf_imports_of(const std::string&) { return {}; }
ProtobufReader::ProtobufReader(std::shared_ptr<const ProtobufSchema> schema)
    : schema_(std::move(schema)) {}
ProtobufReader::~ProtobufReader() = default;
Result<std::string> ProtobufReader::to_json(std::string_view) { return unavailable_here(); }
Result<std::string> protobuf_from_json(const ProtobufSchema&, const std::string&,
                                       const std::string&) {
  return unavailable_here();
}
bool protobuf_available() { return false; }

}  // namespace ravlin
