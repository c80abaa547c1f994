// Build-time generator of the asset table: walks the page's build output and embeds each file as
// it is, Brotli-compressed and gzip-compressed (so that no request pays for compression), with a
// tag of its content for caching and, for HTML files, the CSP hash source of every inline script
// as the browser will see it. Writes one C++ source defining an AssetTable.
//
//   assetgen <page folder> <output.cpp> <table name in ravlin::shell>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The HTML parser turns CR LF and a lone CR into LF before anything else.
std::string normalise_newlines(const std::string& html) {
  std::string out;
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '\r') {
      out += '\n';
      if (i + 1 < html.size() && html[i + 1] == '\n') ++i;
    } else {
      out += html[i];
    }
  }
  return out;
}

bool is_tag_end(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '/' || c == '>';
}

// The texts of the inline script elements (those without a src attribute), in document order.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  const std::string low = lower(html);
  size_t pos = 0;
  while (pos < html.size()) {
    size_t open = low.find('<', pos);
    if (open == std::string::npos) break;
    if (low.compare(open, 4, "<!--") == 0) {
      size_t close = low.find("-->", open + 4);
      pos = close == std::string::npos ? html.size() : close + 3;
      continue;
    }
    if (low.compare(open, 7, "<script") != 0 || open + 7 >= low.size() ||
        !is_tag_end(low[open + 7])) {
      pos = open + 1;
      continue;
    }
    // Walk the start tag, respecting quoted attribute values, and note a src attribute.
    size_t i = open + 7;
    bool has_src = false;
    char quote = 0;
    for (; i < low.size(); ++i) {
      char c = low[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      } else if (low.compare(i, 3, "src") == 0 && is_tag_end(low[i - 1]) &&
                 (i + 3 >= low.size() || low[i + 3] == '=' || is_tag_end(low[i + 3]))) {
        has_src = true;
      }
    }
    size_t body = i + 1;
    size_t end = body;
    while ((end = low.find("</script", end)) != std::string::npos) {
      if (end + 8 >= low.size() || is_tag_end(low[end + 8])) break;
      end += 8;
    }
    if (end == std::string::npos) end = html.size();
    if (!has_src) scripts.push_back(html.substr(body, end - body));
    pos = end;
  }
  return scripts;
}

std::string sha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

std::string hash_source(const std::string& script) {
  const std::string digest = sha256(script);
  const auto length = static_cast<unsigned>(digest.size());
  std::string base64(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                reinterpret_cast<const unsigned char*>(digest.data()),
                                static_cast<int>(length));
  base64.resize(static_cast<size_t>(written));
  return "'sha256-" + base64 + "'";
}

// A strong entity tag: the first 16 hex digits of the content's SHA-256, quoted.
std::string entity_tag(const std::string& content) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string digest = sha256(content);
  std::string tag = "\"";
  for (size_t i = 0; i < 8; ++i) {
    tag += kHex[static_cast<unsigned char>(digest[i]) >> 4];
    tag += kHex[static_cast<unsigned char>(digest[i]) & 0xf];
  }
  return tag + "\"";
}

std::string brotli(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// The gzip format (not bare zlib), as Content-Encoding: gzip means.
std::string gzip(const std::string& data) {
  z_stream stream{};
  constexpr int kGzipWindowBits = 15 + 16;
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 9,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip compression failed to start");
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
  return out;
}

// A compressed form is embedded only where it saves something: images and fonts are compressed
// already, and a few bytes gained would not pay for the client's decoding.
std::string worth_sending(std::string packed, const std::string& content) {
  return packed.size() + 64 < content.size() ? packed : std::string();
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c < 0x20 || c >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Written as string literals, which the compiler reads far faster than a list of numbers. The
// literal's closing NUL is never part of the file: the table holds each size.
void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "const unsigned char " << name << "[] =";
  if (bytes.empty()) out << " \"\"";
  for (size_t start = 0; start < bytes.size(); start += 64) {
    out << "\n    \"";
    for (size_t i = start; i < std::min(bytes.size(), start + 64); ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      // Anything but letters, digits and a few marks as a three-digit octal escape, so that no
      // escape runs into the next character and no "??" sequence is ever read as a trigraph.
      if (std::isalnum(c) || c == ' ' || c == '.' || c == ',' || c == '-' || c == '_') {
        out << static_cast<char>(c);
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\%03o", c);
        out << escaped;
      }
    }
    out << '"';
  }
  out << ";\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: assetgen <page folder> <output.cpp> <table name>\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root));
  }
  std::sort(files.begin(), files.end());

  std::ostringstream out;
  out << "// Generated by assetgen from the page's build output. Do not edit.\n"
      << "#include \"assets.h\"\n\nnamespace {\n\nusing ravlin::shell::Asset;\n\n";
  std::ostringstream table;
  for (size_t n = 0; n < files.size(); ++n) {
    const std::string key = "/" + files[n].generic_string();
    const std::string content = read_all(root / files[n]);
    const std::string as_brotli = worth_sending(brotli(content), content);
    const std::string as_gzip = worth_sending(gzip(content), content);
    const std::string id = std::to_string(n);
    out << "// " << key << ": " << content.size() << " bytes, " << as_brotli.size()
        << " with Brotli, " << as_gzip.size() << " with gzip (0: not embedded)\n";
    write_bytes(out, "file" + id, content);
    write_bytes(out, "brotli" + id, as_brotli);
    write_bytes(out, "gzip" + id, as_gzip);
    std::vector<std::string> hashes;
    if (key.ends_with(".html")) {
      for (const auto& script : inline_scripts(normalise_newlines(content)))
        hashes.push_back(hash_source(script));
    }
    out << "const std::string_view hashes" << n << "[] = {";
    for (const auto& hash : hashes) out << cpp_string(hash) << ", ";
    out << "\"\"};\n\n";
    table << "    {" << cpp_string(key) << ", {file" << id << ", " << content.size() << "}, {brotli"
          << id << ", " << as_brotli.size() << "}, {gzip" << id << ", " << as_gzip.size() << "}, "
          << cpp_string(entity_tag(content)) << ", {hashes" << id << ", " << hashes.size()
          << "}},\n";
  }
  out << "const Asset kFiles[] = {\n"
      << table.str() << "};\n\n}  // namespace\n\n"
      << "namespace ravlin::shell {\nextern const AssetTable " << argv[3] << ";\nconst AssetTable "
      << argv[3] << "{kFiles};\n}  // namespace ravlin::shell\n";
  if (files.empty()) {
    std::cerr << "assetgen: " << root << " holds no files\n";
    return 1;
  }

  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out.str();
  return file ? 0 : 1;
}
