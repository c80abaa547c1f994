#pragma once
// Turns the Java-style certificate stores that users bring into the PEM text librdkafka takes.
// Nothing is written to disk: the PEM stays in memory and goes into the client's settings.
#include <string>

#include "result.h"

namespace ravlin {

// The CA certificates of a truststore file (PEM, PKCS#12 or JKS; detected from the content,
// not the file name), concatenated as PEM. The password may be empty for PEM files.
Result<std::string> read_truststore_pem(const std::string& path, const std::string& password);

struct ClientIdentity {
  std::string certificate_pem;  // the client certificate followed by any chain certificates
  std::string key_pem;          // its private key, unencrypted PKCS#8 PEM
};

// The client certificate and key of a keystore file (PKCS#12 or PEM).
Result<ClientIdentity> read_keystore_pem(const std::string& path, const std::string& password);

}  // namespace ravlin
