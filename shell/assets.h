#pragma once
// The page's files compiled into the program, and how a requested path is answered from them.
// The table is generated at build time from the page's build output (tools/assetgen.cpp).
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ravlin::shell {

struct Asset {
  std::string_view key;                             // "/index.html", "/assets/…"
  std::span<const unsigned char> brotli;            // the file, Brotli-compressed
  std::span<const std::string_view> script_hashes;  // 'sha256-…' of each inline script (HTML only)
};

struct AssetTable {
  std::span<const Asset> files;
};

// The page the program serves (generated from dist/).
extern const AssetTable kPageAssets;

// The content security policy of the page, before the inline-script hashes are added. The page
// holds the backend's token and cluster passwords, so it may connect only to itself and to the
// backend, which listens on 127.0.0.1 at a port chosen at each start.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' asset: blob: data: http://127.0.0.1:*; style-src 'self' "
    "'unsafe-inline'; script-src 'self'; connect-src 'self' http://127.0.0.1:*; font-src 'self' "
    "data:";

struct AssetAnswer {
  int status = 200;
  std::string content_type;
  std::optional<std::string> policy;  // the Content-Security-Policy header, HTML answers only
  std::string body;
};

// Resolves a requested path (as it appears in the URL, still percent-encoded) to a file of the
// table, falling back to index.html, and builds the answer. Thread-safe: the table is read-only.
AssetAnswer serve_asset(const AssetTable& table, std::string_view requested_path);

// The policy with `hashes` added to its script-src directive.
std::string policy_with_hashes(std::string_view policy, std::span<const std::string_view> hashes);

}  // namespace ravlin::shell
