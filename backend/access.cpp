/*
 * Decides by whole-string comparison whether a request's authorization header and page origin are
 * accepted.
 */
#include "access.h"

#include <openssl/crypto.h>

namespace ravlin {

bool bearer_matches(const std::string& header, const std::string& token) {
  const std::string expected = "Bearer " + token;
  // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths must be ruled
  // out first.
  if (header.size() != expected.size()) return false;
  return CRYPTO_memcmp(header.data(), expected.data(), expected.size()) == 0;
}

bool is_allowed_origin(const std::string& origin, int page_port) {
  if (origin == "ravlin://app") return true;
  for (int port : {kDefaultPagePort, page_port}) {
    const std::string suffix = ":" + std::to_string(port);
    if (origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix) return true;
  }
  return false;
}

}  // namespace ravlin
