/*
 * Decodes binary Avro bodies with the Avro C library and writes them as JSON text. A parsed schema
 * holds the library's schema, the value interface made from it and a tree of shapes that carries
 * the logical types. A reader shares that schema and reuses one value and one memory source for
 * its bodies, so calls on the same reader must not overlap. Each call fills the value, then walks
 * it and the shape tree in step, appending to one string. The walk reports failure as false, and
 * the caller then drops the partial text and returns an error.
 */
#include "avro_codec.h"

#include <avro.h>

#include "avro_impl.h"
#include "avro_logical.h"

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
      // Every byte from 0x80 up fits a two-byte UTF-8 sequence: 0xE9 becomes C3 A9, the code point
      // U+00E9.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      // One UTF-8 sequence, checked, copied whole.
      size_t len = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      // The length test comes first, so a sequence cut off at the end of the text is never read
      // past. A failed sequence uses up only its first byte and the next ones are judged afresh:
      // E2 82 41 gives two U+FFFD and then "A".
      bool valid = len > 0 && i + len <= size;
      for (size_t k = 1; valid && k < len; ++k) valid = (uint8_t(data[i + k]) & 0xC0) == 0x80;
      if (valid) {
        out.append(data + i, len);
        // The loop's own increment steps over the last byte of the sequence.
        i += len - 1;
      } else {
        out += "\xEF\xBF\xBD";
      }
    }
  }
  out += '"';
}

// Writes a double so that it reads back exactly and still looks like a floating-point number.
// Precisions are tried from 1 digit up, with 17 digits, which always suffice for a double, as the
// fallback.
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
    // The first precision that survives the round trip wins. For 12 one digit gives "1e+01", which
    // reads back as 10, so two digits are used; 100 already passes as "1e+02".
    if (std::strtod(shorter, nullptr) == d) {
      // The extra character copied is the terminating NUL.
      std::copy(shorter, shorter + m + 1, buf);
      n = m;
      break;
    }
  }
  out.append(buf, size_t(n));
  // Text with neither a point nor an exponent would look like an integer, so 12 ends as "12.0"
  // while "1e+02" stays as it is.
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

// Null, meaning no logical type is known from here down, is a normal answer: it comes back for a
// missing shape or an index past its children, and the walk then writes plain values.
const AvroShape* inside(const AvroShape* shape, size_t i) {
  return shape && i < shape->inside.size() ? shape->inside[i] : nullptr;
}

// A value of a logical type as people read it; false for any other value, written as it is.
bool append_logical(std::string& out, const avro_value_t& value, const AvroShape& shape) {
  // A logical name counts only together with the base type it belongs to. Each false return leaves
  // the output untouched, because the caller goes on to write the plain value after it.
  const std::string& logical = shape.logical;
  avro_type_t type = avro_value_get_type(&value);
  if (type == AVRO_INT64 || type == AVRO_INT32) {
    int64_t n = 0;
    if (type == AVRO_INT64) {
      avro_value_get_long(&value, &n);
    } else {
      int32_t i = 0;
      avro_value_get_int(&value, &i);
      n = i;
    }
    if (logical == "timestamp-millis" && type == AVRO_INT64)
      return append_instant(out, n, 1000, true), true;
    if (logical == "timestamp-micros" && type == AVRO_INT64)
      return append_instant(out, n, 1000000, true), true;
    if (logical == "local-timestamp-millis" && type == AVRO_INT64)
      return append_instant(out, n, 1000, false), true;
    if (logical == "local-timestamp-micros" && type == AVRO_INT64)
      return append_instant(out, n, 1000000, false), true;
    if (logical == "date" && type == AVRO_INT32) return append_date(out, n), true;
    // A time outside one day is not a time of day, so it falls through and is written as a plain
    // number: 86399999 is the last value accepted and 86400000 is refused.
    if (logical == "time-millis" && type == AVRO_INT32 && n >= 0 && n < 86400000LL)
      return append_time_of_day(out, n, 1000), true;
    if (logical == "time-micros" && type == AVRO_INT64 && n >= 0 && n < 86400000000LL)
      return append_time_of_day(out, n, 1000000), true;
    return false;
  }
  if (logical == "decimal" && (type == AVRO_BYTES || type == AVRO_FIXED)) {
    const void* bytes = nullptr;
    size_t size = 0;
    if (type == AVRO_BYTES)
      avro_value_get_bytes(&value, &bytes, &size);
    else
      avro_value_get_fixed(&value, &bytes, &size);
    append_decimal(out, static_cast<const unsigned char*>(bytes), size, shape.scale);
    return true;
  }
  return false;
}

// Avro's JSON encoding of a decoded value, written by walking it; with a shape, logical types
// as people read them, and `changed` set when any was.
bool append_value_json(std::string& out, const avro_value_t& value, const AvroShape* shape,
                       bool& changed) {
  // Tried before the switch, since a logical value replaces the plain one rather than adding to
  // it.
  if (shape && !shape->logical.empty() && append_logical(out, value, *shape)) {
    changed = true;
    return true;
  }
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
      // Widened to double first, so the digits are those of the double: a float 0.1 is written as
      // 0.10000000149011612.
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
        if (!append_value_json(out, item, inside(shape, 0), changed)) return false;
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
        bool is_map = avro_value_get_type(&value) == AVRO_MAP;
        // All values of a map share the single child shape at index 0, while a record's fields
        // each have their own, matched by position.
        if (!append_value_json(out, item, inside(shape, is_map ? 0 : i), changed)) return false;
      }
      out += '}';
      return true;
    }
    case AVRO_UNION: {
      avro_value_t branch;
      int discriminant = 0;
      if (avro_value_get_current_branch(&value, &branch) != 0 ||
          avro_value_get_discriminant(&value, &discriminant) != 0)
        return false;
      avro_schema_t schema = avro_value_get_schema(&branch);
      // A null branch is written bare and any other is wrapped in its branch name: with a union of
      // null and long, 5 becomes {"long":5}.
      if (is_avro_null(schema)) return void(out += "null"), true;
      out += '{';
      std::string name = branch_name(schema);
      append_json_string(out, name.data(), name.size(), false);
      out += ':';
      // The discriminant is the branch's position in the union, which also picks its shape.
      if (!append_value_json(out, branch, inside(shape, size_t(discriminant)), changed))
        return false;
      out += '}';
      return true;
    }
    default: return false;
  }
}

// The library keeps only its latest error text, so this must be called right after the call that
// failed. Trailing line ends are cut and inner ones become spaces, which lets the text sit inside
// a one-line message.
std::string avro_reason() {
  std::string reason = avro_strerror();
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  for (char& c : reason)
    if (c == '\n') c = ' ';
  return reason.empty() ? "unknown reason" : reason;
}

}  // namespace

Result<std::shared_ptr<const AvroSchema>> AvroSchema::parse(const std::string& text) {
  std::shared_ptr<AvroSchema> parsed(new AvroSchema);
  parsed->impl_ = std::make_unique<Impl>();
  if (avro_schema_from_json_length(text.data(), text.size(), &parsed->impl_->schema) != 0)
    return bad_request("The schema is not a valid Avro schema: " + avro_reason() + ".");
  parsed->impl_->iface = avro_generic_class_from_schema(parsed->impl_->schema);
  if (!parsed->impl_->iface)
    return bad_request("The Avro schema cannot be read: " + avro_reason() + ".");
  // The shapes come from the same text as the library's schema, and the walk relies on both
  // listing fields and branches in the same order.
  parsed->impl_->shapes = AvroShapes::of(text);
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
  // A constructor has no way to return an error, so to_json checks the value and the reader before
  // it uses them.
  avro_generic_value_new(schema_->impl().iface, &state_->value);
  state_->reader = avro_reader_memory(nullptr, 0);
}

// Defined below State because destroying the held state needs its full type.
AvroReader::~AvroReader() = default;

// The optional raw text is filled only when a logical type changed the output; otherwise it keeps
// whatever it held.
Result<std::string> AvroReader::to_json(std::string_view body, std::string* raw) {
  State& s = *state_;
  if (!s.value.iface || !s.reader) return internal_error("The Avro reader could not be made.");
  // Decoding appends items to arrays and maps, so those of the previous body must be cleared
  // first.
  avro_value_reset(&s.value);
  avro_reader_memory_set_source(s.reader, body.data(), int64_t(body.size()));
  if (avro_value_read(s.reader, &s.value) != 0)
    return bad_request("The bytes do not match the Avro schema: " + avro_reason() + ".");
  // A body longer than the schema reads was written with another schema.
  char extra;
  // Success here is the error case, as it means a byte was left. With a schema of one int, the
  // body 02 04 decodes 02 as 1 and is refused because of 04.
  if (avro_read(s.reader, &extra, 1) == 0)
    return bad_request("The bytes do not match the Avro schema: bytes are left after the record.");
  std::string out;
  out.reserve(body.size() * 2 + 16);
  const AvroShapes* shapes = schema_->impl().shapes.get();
  bool changed = false;
  if (!append_value_json(out, s.value, shapes ? shapes->root() : nullptr, changed))
    return internal_error("The decoded Avro record cannot be written as JSON.");
  // A second walk without shapes writes the same value with its logical types as plain numbers and
  // bytes.
  if (changed && raw) {
    bool unused = false;
    raw->clear();
    append_value_json(*raw, s.value, nullptr, unused);
  }
  return out;
}

bool avro_available() { return true; }

}  // namespace ravlin
