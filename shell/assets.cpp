/*
 * Answers a page request from a table of files held in memory. serve_asset() decodes the path,
 * picks a file or falls back to the entry page, then settles type, caching, compressed form and
 * tag in that order. The header helpers read comma-separated lists through one shared splitter.
 * The tag depends on the form chosen, so the 304 decision comes last. Nothing here changes shared
 * state.
 */
#include "assets.h"

#include <algorithm>
#include <cctype>

namespace ravlin::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits is kept as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so "%4" at the end stays as it is. Decoding is a
    // single pass: "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

const Asset* find(const AssetTable& table, const std::string& name) {
  // Table keys start with a slash and names come without one: "index.html" looks for
  // "/index.html".
  std::string key = "/" + name;
  auto it = std::find_if(table.files.begin(), table.files.end(),
                         [&](const Asset& a) { return a.key == key; });
  return it == table.files.end() ? nullptr : &*it;
}

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string content_type_for(std::string_view path, std::string_view start_of_file) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},  {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"}, {".ttf", "font/ttf"},          {".map", "application/json"},
      {".txt", "text/plain"},
  };
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(path, extension)) return std::string(type);
  }
  // No known extension: a path that named no file, answered with the entry. Judge by content.
  std::string head(start_of_file.substr(0, 64));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // For a head of nothing but blanks, find_first_not_of returns npos and the erase empties it,
  // which leads to the octet-stream answer.
  head.erase(0, head.find_first_not_of(" \t\r\n"));
  if (head.starts_with("<!doctype html") || head.starts_with("<html")) return "text/html";
  return "application/octet-stream";
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool same_letters(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads b for as long as a lasts. The casts keep
  // bytes above 127 from reaching tolower as negative values, which is undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Calls `each` with every comma-separated item of a header value, trimmed.
template <class Each>
void for_each_item(std::string_view list, Each each) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    each(trim(list.substr(0, comma)));
    // A trailing comma ends the loop without a further item, but "a,,b" does pass an empty one to
    // the callback.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
}

// Whether an Accept-Encoding value accepts `coding`: named with a weight above zero, or not
// named and "*" accepted ("gzip;q=0" refuses it, "br;q=0.5" accepts it).
bool accepts(std::string_view accept_encoding, std::string_view coding) {
  // Empty means the header did not mention it, which differs from refused. With "gzip;q=0, *" the
  // named entry is false and wins over the wildcard's true.
  std::optional<bool> named, wildcard;
  for_each_item(accept_encoding, [&](std::string_view item) {
    size_t semicolon = item.find(';');
    std::string_view name = trim(item.substr(0, semicolon));
    bool wanted = true;
    if (semicolon != std::string_view::npos) {
      std::string_view parameter = trim(item.substr(semicolon + 1));
      if (parameter.size() > 2 && (parameter[0] == 'q' || parameter[0] == 'Q') &&
          parameter[1] == '=') {
        std::string_view weight = parameter.substr(2);
        // A weight is zero when it has no character but "0" and ".": "0.000" refuses, while "0.5"
        // accepts because of the 5. The weights are not ranked against each other.
        wanted = weight.find_first_not_of("0.") != std::string_view::npos;
      }
    }
    if (same_letters(name, coding)) named = wanted;
    if (name == "*") wildcard = wanted;
  });
  return named.value_or(wildcard.value_or(false));
}

// Weak comparison, as If-None-Match asks: "W/" is ignored, "*" matches any file.
bool matches(std::string_view if_none_match, std::string_view etag) {
  bool found = false;
  for_each_item(if_none_match, [&](std::string_view tag) {
    // Only the header's tags lose the prefix; the table's tags are compared as they stand, quotes
    // included.
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == "*" || tag == etag) found = true;
  });
  return found;
}

// Each form of a file is its own representation, so it gets its own tag: "abc" → "abc-br".
std::string tag_of_form(std::string_view etag, std::string_view coding) {
  if (coding.empty() || etag.size() < 2) return std::string(etag);
  // Drops the closing quote so that the suffix lands inside the quotes, then puts it back.
  std::string tag(etag.substr(0, etag.size() - 1));
  return tag + "-" + std::string(coding) + "\"";
}

constexpr std::string_view kHashedFolder = "/assets/";
constexpr std::string_view kKeptForAYear = "public, max-age=31536000, immutable";
// Kept, but asked after each time: index.html names the current hashed files.
constexpr std::string_view kRevalidated = "no-cache";

}  // namespace

std::string policy_with_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
  std::string out(policy);
  if (hashes.empty()) return out;
  std::string extra;
  for (auto hash : hashes) extra += " " + std::string(hash);
  size_t directive = out.find("script-src");
  if (directive == std::string::npos) return out + "; script-src 'self'" + extra;
  // The hashes go in just before the semicolon that ends the directive, or at the end of the
  // policy when it is the last one: "script-src 'self'; font-src" becomes "script-src 'self'
  // 'sha256-…'; font-src".
  size_t end = out.find(';', directive);
  out.insert(end == std::string::npos ? out.size() : end, extra);
  return out;
}

std::string_view AssetAnswer::body() const {
  // The view points into the table for a file but into this answer's own error_text for a 404, so
  // it must not outlive the answer. A 304 has both empty and gives an empty body.
  if (!file.empty()) return {reinterpret_cast<const char*>(file.data()), file.size()};
  return error_text;
}

AssetAnswer serve_asset(const AssetTable& table, const AssetRequest& request) {
  std::string_view path = request.path;
  // Removing one trailing slash turns "/" into an empty path, which becomes index.html, and lets
  // "/help/" be looked up like "/help".
  if (path.ends_with("/")) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string name =
      decoded.empty() ? "index.html" : (decoded.starts_with("/") ? decoded.substr(1) : decoded);

  // The order matters, first match wins: "/help" tries "/help", "/help.html", "/help/index.html"
  // and last "/index.html". The 404 below is therefore reached only when the table has no
  // index.html.
  const Asset* asset = find(table, name);
  if (!asset) asset = find(table, name + ".html");
  if (!asset) asset = find(table, name + "/index.html");
  if (!asset) asset = find(table, "index.html");
  if (!asset) {
    AssetAnswer missing{.status = 404, .content_type = "text/plain", .cache_control = "no-store"};
    missing.error_text = "asset not found: " + std::string(request.path);
    return missing;
  }

  AssetAnswer answer;
  // Judged by the key of the file found, not by the requested path, so a path answered with
  // index.html carries the policy too.
  if (asset->key.ends_with(".html"))
    answer.policy = policy_with_hashes(kContentSecurityPolicy, asset->script_hashes);
  // The type is judged from the uncompressed bytes, whichever form is sent below, since the markup
  // cannot be recognised in compressed data.
  answer.content_type =
      content_type_for(decoded, std::string_view(reinterpret_cast<const char*>(asset->file.data()),
                                                 std::min<size_t>(asset->file.size(), 64)));
  // The key decides here as well: an unknown path under /assets/ that falls back to index.html is
  // revalidated, not kept for a year.
  answer.cache_control = asset->key.starts_with(kHashedFolder) ? kKeptForAYear : kRevalidated;
  answer.file = asset->file;
  // Brotli is preferred whenever the file has it and the client accepts it, even if the client
  // gives gzip a higher weight.
  if (!asset->brotli.empty() && accepts(request.accept_encoding, "br")) {
    answer.content_encoding = "br";
    answer.file = asset->brotli;
  } else if (!asset->gzip.empty() && accepts(request.accept_encoding, "gzip")) {
    answer.content_encoding = "gzip";
    answer.file = asset->gzip;
  }
  // Must follow the choice of form: a client holding "abc-br" that now accepts only gzip is
  // compared with "abc-gzip" and receives the file again.
  answer.etag = tag_of_form(asset->etag, answer.content_encoding);
  if (!request.if_none_match.empty() && matches(request.if_none_match, answer.etag)) {
    answer.status = 304;
    answer.file = {};
  }
  return answer;
}

}  // namespace ravlin::shell
