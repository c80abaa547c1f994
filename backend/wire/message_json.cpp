#include "message_json.h"

#include <openssl/evp.h>

#include <algorithm>

#include "wire_json.h"

namespace ravlin {
namespace {

// Text that is valid UTF-8, escaped the way the JSON library writes it.
void append_escaped(std::string& out, const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = uint8_t(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(text, plain, std::string::npos);
  out += '"';
}

void append_text(std::string& out, const std::string& bytes, bool valid) {
  if (valid) return append_escaped(out, bytes);
  append_escaped(out, utf8_text(bytes));
}

void append_base64(std::string& out, const std::string& bytes) {
  out += '"';
  size_t at = out.size();
  out.resize(at + 4 * ((bytes.size() + 2) / 3));
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(at + size_t(n));
  out += '"';
}

void append_member(std::string& out, const char* name) {
  if (out.back() != '{') out += ',';
  out += '"';
  out += name;
  out += "\":";
}

void append_bytes_member(std::string& out, const char* name, const char* bytes_name,
                         const std::optional<std::string>& v, InvalidUtf8 invalid) {
  bool valid = !v || is_valid_utf8(*v);
  if (valid || invalid == InvalidUtf8::TextAndBase64) {
    append_member(out, name);
    if (v)
      append_text(out, *v, valid);
    else
      out += "null";
  }
  if (!valid) {
    append_member(out, bytes_name);
    append_base64(out, *v);
  }
}

}  // namespace

void append_record_json(std::string& out, const MessageRecord& r, InvalidUtf8 invalid) {
  out += '{';
  append_member(out, "partition");
  out += std::to_string(r.partition);
  append_member(out, "offset");
  out += std::to_string(r.offset);
  append_member(out, "timestamp");
  out += std::to_string(r.timestamp);
  append_bytes_member(out, "key", "keyBase64", r.key, invalid);
  append_bytes_member(out, "value", "valueBase64", r.value, invalid);

  // A name that comes again keeps its first place and takes the later value, as in to_json.
  struct Header {
    std::string name;
    const std::optional<std::string>* value;
    const std::string* exact;  // the last value's bytes, when they are not valid UTF-8
  };
  std::vector<Header> headers;
  for (const auto& [name, value] : r.headers) {
    std::string shown = utf8_text(name);
    auto it = std::find_if(headers.begin(), headers.end(),
                           [&](const Header& h) { return h.name == shown; });
    if (it == headers.end())
      it = headers.insert(headers.end(), {std::move(shown), &value, nullptr});
    it->value = &value;
    // The Base64 describes the value shown: a later value in text clears an earlier one's bytes.
    it->exact = value && !is_valid_utf8(*value) ? &*value : nullptr;
  }
  append_member(out, "headers");
  out += '{';
  for (const auto& h : headers) {
    if (out.back() != '{') out += ',';
    append_escaped(out, h.name);
    out += ':';
    if (*h.value)
      append_text(out, **h.value, is_valid_utf8(**h.value));
    else
      out += "null";
  }
  out += '}';
  bool any_exact =
      std::any_of(headers.begin(), headers.end(), [](const Header& h) { return h.exact; });
  if (any_exact) {
    append_member(out, "headersBase64");
    out += '{';
    for (const auto& h : headers) {
      if (!h.exact) continue;
      if (out.back() != '{') out += ',';
      append_escaped(out, h.name);
      out += ':';
      append_base64(out, *h.exact);
    }
    out += '}';
  }
  // Every header in Kafka's order: `headers` keeps only the last of a repeated key.
  append_member(out, "headerList");
  out += '[';
  for (const auto& [name, value] : r.headers) {
    if (out.back() != '[') out += ',';
    out += '{';
    bool name_valid = is_valid_utf8(name);
    bool value_valid = !value || is_valid_utf8(*value);
    append_member(out, "key");
    append_text(out, name, name_valid);
    append_member(out, "value");
    if (value)
      append_text(out, *value, value_valid);
    else
      out += "null";
    if (!name_valid) {
      append_member(out, "keyBase64");
      append_base64(out, name);
    }
    if (!value_valid) {
      append_member(out, "valueBase64");
      append_base64(out, *value);
    }
    out += '}';
  }
  out += ']';
  if (r.full_value_size) {
    append_member(out, "valueTruncated");
    out += "true";
    append_member(out, "valueSize");
    out += std::to_string(*r.full_value_size);
  }
  // Rare and small beside the bytes: written through the JSON value, as to_json writes them.
  if (r.key_decoding) {
    append_member(out, "keyDecoding");
    out += to_json(*r.key_decoding).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (r.value_decoding) {
    append_member(out, "valueDecoding");
    out += to_json(*r.value_decoding).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  out += '}';
}

std::string messages_answer_text(std::vector<MessageRecord>&& records, InvalidUtf8 invalid) {
  // Reserved for the largest text the records can make: bytes that are not UTF-8 become three
  // bytes of U+FFFD each plus their Base64, 4.33 times their size. A large reservation is mapped on its own and only
  // the pages written take memory, so over-reserving is free while growing would copy it all.
  auto room = [](size_t bytes) { return bytes * 9 / 2 + 64; };
  auto room_for = [&](const std::optional<std::string>& bytes) {
    return bytes ? room(bytes->size()) : size_t(8);
  };
  size_t size = 32;
  for (const auto& r : records) {
    size += 160 + room_for(r.key) + room_for(r.value);
    for (const auto* d : {&r.key_decoding, &r.value_decoding})
      if (*d) size += 128 + (*d)->subject.size() + ((*d)->json ? 2 * (*d)->json->size() : 256);
    // Headers are written twice: by name and as the ordered list.
    for (const auto& [name, value] : r.headers)
      size += 2 * (24 + room(name.size()) + room_for(value));
  }
  std::string out;
  out.reserve(size);
  out += "{\"messages\":[";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) out += ',';
    append_record_json(out, records[i], invalid);
    // Written, so given back at once: the records and the answer are never both whole.
    records[i] = MessageRecord{};
  }
  out += "]}";
  return out;
}

}  // namespace ravlin
