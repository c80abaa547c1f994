#include "access.h"

#include <openssl/crypto.h>

#include <array>

namespace ravlin {

bool bearer_matches(const std::string& header, const std::string& token) {
  const std::string expected = "Bearer " + token;
  if (header.size() != expected.size()) return false;
  return CRYPTO_memcmp(header.data(), expected.data(), expected.size()) == 0;
}

bool is_allowed_origin(const std::string& origin) {
  static const std::array<std::string, 3> allowed = {"ravlin://app", "http://127.0.0.1:1420",
                                                     "http://localhost:1420"};
  for (const auto& a : allowed)
    if (origin == a) return true;
  return false;
}

}  // namespace ravlin
