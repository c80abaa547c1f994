#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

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
  std::string key = "/" + name;
  auto it = std::find_if(table.files.begin(), table.files.end(),
                         [&](const Asset& a) { return a.key == key; });
  return it == table.files.end() ? nullptr : &*it;
}

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string content_type_for(std::string_view path, const std::string& body) {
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
  std::string head = body.substr(0, 64);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  head.erase(0, head.find_first_not_of(" \t\r\n"));
  if (head.starts_with("<!doctype html") || head.starts_with("<html")) return "text/html";
  return "application/octet-stream";
}

std::optional<std::string> decompress(std::span<const unsigned char> data) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  size_t available_in = data.size();
  const uint8_t* next_in = data.data();
  for (;;) {
    uint8_t buffer[65536];
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or input that ends too early
  }
}

}  // namespace

std::string policy_with_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
  std::string out(policy);
  if (hashes.empty()) return out;
  std::string extra;
  for (auto hash : hashes) extra += " " + std::string(hash);
  size_t directive = out.find("script-src");
  if (directive == std::string::npos) return out + "; script-src 'self'" + extra;
  size_t end = out.find(';', directive);
  out.insert(end == std::string::npos ? out.size() : end, extra);
  return out;
}

AssetAnswer serve_asset(const AssetTable& table, std::string_view requested_path) {
  std::string_view path = requested_path;
  if (path.ends_with("/")) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string name =
      decoded.empty() ? "index.html" : (decoded.starts_with("/") ? decoded.substr(1) : decoded);

  const Asset* asset = find(table, name);
  if (!asset) asset = find(table, name + ".html");
  if (!asset) asset = find(table, name + "/index.html");
  if (!asset) asset = find(table, "index.html");

  std::optional<std::string> body = asset ? decompress(asset->brotli) : std::nullopt;
  if (!body)
    return {404, "text/plain", std::nullopt, "asset not found: " + std::string(requested_path)};

  AssetAnswer answer;
  if (asset->key.ends_with(".html"))
    answer.policy = policy_with_hashes(kContentSecurityPolicy, asset->script_hashes);
  answer.content_type = content_type_for(decoded, *body);
  answer.body = std::move(*body);
  return answer;
}

}  // namespace ravlin::shell
