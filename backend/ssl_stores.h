#pragma once
// Turns the Java-style certificate stores that users bring into the PEM text librdkafka takes.
// Nothing is written to disk: the PEM stays in memory and goes into the client's settings.
// Every fault of the file is a BadRequest error whose message names the file and says what is
// wrong (missing, unreadable, unknown format, wrong password, no certificate, no key); passwords
// never appear in messages. Safe to call from any thread.
#include <string>

#include "result.h"

namespace ravlin {

// The CA certificates of a truststore file (PEM, a single DER certificate, PKCS#12 or JKS;
// detected from the content, not the file name), concatenated as PEM, each certificate once.
// The password is ignored for PEM and DER. For JKS it checks the integrity digest; empty, the
// certificates are read unchecked, as Java does. All certificates count: trusted entries and the
// chains of key entries. JCEKS stores are refused with advice to convert them.
Result<std::string> read_truststore_pem(const std::string& path, const std::string& password);

struct ClientIdentity {
  std::string certificate_pem;  // the client certificate followed by any chain certificates
  std::string key_pem;          // its private key, unencrypted PKCS#8 PEM
};

// The client certificate and key of a keystore file (PKCS#12, or PEM holding certificates and a
// private key that may be encrypted with the password). The certificate that matches the key
// comes first; a key that matches none of the certificates is an error.
Result<ClientIdentity> read_keystore_pem(const std::string& path, const std::string& password);

}  // namespace ravlin
