#include "avro_codec.h"

#include <avro.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ravlin {
namespace {

// Appends `size` units of text as a JSON string; `latin1` writes each byte as the code point of
// its value, as Avro's JSON encoding writes bytes and fixed. Text that is not valid UTF-8 gets
// U+FFFD per bad byte, so the answer stays valid JSON.
void append_json_string(std::string& out, const char* data, size_t size, bool latin1) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < size; ++i) {
    auto c = uint8_t(data[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else if (c < 0x80) {
      out += char(c);
    } else if (latin1) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      // One UTF-8 sequence, checked, copied whole.
      size_t len = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      bool valid = len > 0 && i + len <= size;
      for (size_t k = 1; valid && k < len; ++k) valid = (uint8_t(data[i + k]) & 0xC0) == 0x80;
      if (valid) {
        out.append(data + i, len);
        i += len - 1;
      } else {
        out += "\xEF\xBF\xBD";
      }
    }
  }
  out += '"';
}

void append_number(std::string& out, double d) {
  // JSON has no NaN or infinities: they are written as the strings Avro's Java JSON encoder uses.
  if (std::isnan(d)) return void(out += "\"NaN\"");
  if (std::isinf(d)) return void(out += d > 0 ? "\"Infinity\"" : "\"-Infinity\"");
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%.17g", d);
  // The shortest text that reads back as the same double.
  for (int precision = 1; precision < 17; ++precision) {
    char shorter[32];
    int m = std::snprintf(shorter, sizeof shorter, "%.*g", precision, d);
    if (std::strtod(shorter, nullptr) == d) {
      std::copy(shorter, shorter + m + 1, buf);
      n = m;
      break;
    }
  }
  out.append(buf, size_t(n));
  bool integral = std::string_view(buf, size_t(n)).find_first_of(".eE") == std::string_view::npos;
  if (integral) out += ".0";
}

// A union branch is named by its type, or by its full name for records, enums and fixed.
std::string branch_name(avro_schema_t schema) {
  std::string name = avro_schema_type_name(schema);
  if (is_avro_named_type(schema)) {
    const char* space = avro_schema_namespace(schema);
    if (space && *space) name = std::string(space) + "." + name;
  }
  return name;
}

// Avro's JSON encoding of a decoded value, written by walking it.
bool append_value_json(std::string& out, const avro_value_t& value) {
  switch (avro_value_get_type(&value)) {
    case AVRO_NULL: out += "null"; return true;
    case AVRO_BOOLEAN: {
      int b = 0;
      avro_value_get_boolean(&value, &b);
      out += b ? "true" : "false";
      return true;
    }
    case AVRO_INT32: {
      int32_t n = 0;
      avro_value_get_int(&value, &n);
      out += std::to_string(n);
      return true;
    }
    case AVRO_INT64: {
      int64_t n = 0;
      avro_value_get_long(&value, &n);
      out += std::to_string(n);
      return true;
    }
    case AVRO_FLOAT: {
      float f = 0;
      avro_value_get_float(&value, &f);
      append_number(out, double(f));
      return true;
    }
    case AVRO_DOUBLE: {
      double d = 0;
      avro_value_get_double(&value, &d);
      append_number(out, d);
      return true;
    }
    case AVRO_STRING: {
      const char* text = nullptr;
      size_t size = 0;
      avro_value_get_string(&value, &text, &size);
      // The size counts the terminating NUL.
      append_json_string(out, text, size > 0 ? size - 1 : 0, false);
      return true;
    }
    case AVRO_BYTES: {
      const void* bytes = nullptr;
      size_t size = 0;
      avro_value_get_bytes(&value, &bytes, &size);
      append_json_string(out, static_cast<const char*>(bytes), size, true);
      return true;
    }
    case AVRO_FIXED: {
      const void* bytes = nullptr;
      size_t size = 0;
      avro_value_get_fixed(&value, &bytes, &size);
      append_json_string(out, static_cast<const char*>(bytes), size, true);
      return true;
    }
    case AVRO_ENUM: {
      int symbol = 0;
      avro_value_get_enum(&value, &symbol);
      const char* name = avro_schema_enum_get(avro_value_get_schema(&value), symbol);
      if (!name) return false;
      append_json_string(out, name, std::strlen(name), false);
      return true;
    }
    case AVRO_ARRAY: {
      size_t count = 0;
      avro_value_get_size(&value, &count);
      out += '[';
      for (size_t i = 0; i < count; ++i) {
        avro_value_t item;
        if (avro_value_get_by_index(&value, i, &item, nullptr) != 0) return false;
        if (i) out += ',';
        if (!append_value_json(out, item)) return false;
      }
      out += ']';
      return true;
    }
    case AVRO_MAP:
    case AVRO_RECORD: {
      size_t count = 0;
      avro_value_get_size(&value, &count);
      out += '{';
      for (size_t i = 0; i < count; ++i) {
        avro_value_t item;
        const char* name = nullptr;
        if (avro_value_get_by_index(&value, i, &item, &name) != 0 || !name) return false;
        if (i) out += ',';
        append_json_string(out, name, std::strlen(name), false);
        out += ':';
        if (!append_value_json(out, item)) return false;
      }
      out += '}';
      return true;
    }
    case AVRO_UNION: {
      avro_value_t branch;
      if (avro_value_get_current_branch(&value, &branch) != 0) return false;
      avro_schema_t schema = avro_value_get_schema(&branch);
      if (is_avro_null(schema)) return void(out += "null"), true;
      out += '{';
      std::string name = branch_name(schema);
      append_json_string(out, name.data(), name.size(), false);
      out += ':';
      if (!append_value_json(out, branch)) return false;
      out += '}';
      return true;
    }
    default: return false;
  }
}

std::string avro_reason() {
  std::string reason = avro_strerror();
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  for (char& c : reason)
    if (c == '\n') c = ' ';
  return reason.empty() ? "unknown reason" : reason;
}

}  // namespace

struct AvroSchema::Impl {
  avro_schema_t schema = nullptr;
  avro_value_iface_t* iface = nullptr;
  ~Impl() {
    if (iface) avro_value_iface_decref(iface);
    if (schema) avro_schema_decref(schema);
  }
};

Result<std::shared_ptr<const AvroSchema>> AvroSchema::parse(const std::string& text) {
  std::shared_ptr<AvroSchema> parsed(new AvroSchema);
  parsed->impl_ = std::make_unique<Impl>();
  if (avro_schema_from_json_length(text.data(), text.size(), &parsed->impl_->schema) != 0)
    return bad_request("The schema is not a valid Avro schema: " + avro_reason() + ".");
  parsed->impl_->iface = avro_generic_class_from_schema(parsed->impl_->schema);
  if (!parsed->impl_->iface)
    return bad_request("The Avro schema cannot be read: " + avro_reason() + ".");
  return std::shared_ptr<const AvroSchema>(std::move(parsed));
}

AvroSchema::~AvroSchema() = default;

struct AvroReader::State {
  avro_value_t value{};
  avro_reader_t reader = nullptr;
  ~State() {
    if (reader) avro_reader_free(reader);
    if (value.iface) avro_value_decref(&value);
  }
};

AvroReader::AvroReader(std::shared_ptr<const AvroSchema> schema)
    : schema_(std::move(schema)), state_(std::make_unique<State>()) {
  avro_generic_value_new(schema_->impl().iface, &state_->value);
  state_->reader = avro_reader_memory(nullptr, 0);
}

AvroReader::~AvroReader() = default;

Result<std::string> AvroReader::to_json(std::string_view body) {
  State& s = *state_;
  if (!s.value.iface || !s.reader) return internal_error("The Avro reader could not be made.");
  avro_value_reset(&s.value);
  avro_reader_memory_set_source(s.reader, body.data(), int64_t(body.size()));
  if (avro_value_read(s.reader, &s.value) != 0)
    return bad_request("The bytes do not match the Avro schema: " + avro_reason() + ".");
  // A body longer than the schema reads was written with another schema.
  char extra;
  if (avro_read(s.reader, &extra, 1) == 0)
    return bad_request("The bytes do not match the Avro schema: bytes are left after the record.");
  std::string out;
  out.reserve(body.size() * 2 + 16);
  if (!append_value_json(out, s.value))
    return internal_error("The decoded Avro record cannot be written as JSON.");
  return out;
}

bool avro_available() { return true; }

}  // namespace ravlin
