#include "ssl_stores.h"

namespace ravlin {

Result<std::string> read_truststore_pem(const std::string&, const std::string&) {
  return internal_error("Truststores are not supported yet");
}

Result<ClientIdentity> read_keystore_pem(const std::string&, const std::string&) {
  return internal_error("Keystores are not supported yet");
}

}  // namespace ravlin
