#pragma once
// Decodes a body as a browser does by its Content-Encoding, for the tests of the page's files.
#include <brotli/decode.h>
#include <zlib.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace ravlin::shell::testing {

// The body as the page build wrote it, or nothing when it is not valid in `encoding`.
inline std::optional<std::string> decoded(std::string_view encoding, std::string_view body) {
  if (encoding.empty()) return std::string(body);
  std::string out;
  if (encoding == "br") {
    out.resize(body.size() * 50 + 1024);
    size_t size = out.size();
    if (BrotliDecoderDecompress(body.size(), reinterpret_cast<const uint8_t*>(body.data()), &size,
                                reinterpret_cast<uint8_t*>(out.data())) !=
        BROTLI_DECODER_RESULT_SUCCESS)
      return std::nullopt;
    out.resize(size);
    return out;
  }
  if (encoding != "gzip") return std::nullopt;
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  int result = Z_OK;
  while (result == Z_OK) {
    char buffer[16384];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

// A file of the test page as it is on disk.
inline std::string test_page_file(const std::string& name) {
  std::ifstream in(std::string(TEST_PAGE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace ravlin::shell::testing
