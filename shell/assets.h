#pragma once
// The page's files compiled into the program, and how a request is answered from them.
// The table is generated at build time from the page's build output (tools/assetgen.cpp).
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ravlin::shell {

struct Asset {
  std::string_view key;                             // "/index.html", "/assets/…"
  std::span<const unsigned char> file;              // the file as the page build wrote it
  std::span<const unsigned char> brotli;            // compressed at build time; empty: not offered
  std::span<const unsigned char> gzip;              // compressed at build time; empty: not offered
  std::string_view etag;                            // "\"…\"", a tag of the file's content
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

struct AssetRequest {
  std::string_view path = {};             // as it appears in the URL, still percent-encoded
  std::string_view accept_encoding = {};  // the Accept-Encoding header; empty: the file as it is
  std::string_view if_none_match = {};    // the If-None-Match header; empty: always answer the file
};

struct AssetAnswer {
  int status = 200;  // 200, 304 (the client's copy is current) or 404
  std::string content_type = {};
  std::optional<std::string> policy = {};  // the Content-Security-Policy header, HTML only
  std::string content_encoding = {};       // "br", "gzip" or empty (the file as it is)
  std::string etag = {};                   // empty on a 404
  std::string cache_control = {};
  // The bytes to send: a form of a table's file (the table outlives every answer), or the
  // text of a 404. Empty on a 304.
  std::span<const unsigned char> file = {};
  std::string error_text = {};

  std::string_view body() const;
};

// Resolves a requested path to a file of the table, falling back to index.html, and builds the
// answer: the smallest form the client accepts, 304 when its copy is current, and caching for a
// year for the content-named files under /assets/ (the page build names them by a hash of their
// content) while every other answer is revalidated each time. Thread-safe: the table is
// read-only.
AssetAnswer serve_asset(const AssetTable& table, const AssetRequest& request);

// The policy with `hashes` added to its script-src directive.
std::string policy_with_hashes(std::string_view policy, std::span<const std::string_view> hashes);

}  // namespace ravlin::shell
