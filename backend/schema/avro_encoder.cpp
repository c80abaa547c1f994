// JSON typed by a user to Avro's binary encoding, with Apache Avro C: the JSON is walked beside
// the schema, each value set in a generic Avro value, and the value written by the library.
#include <avro.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "avro_impl.h"

namespace ravlin {
namespace {

using json = nlohmann::json;

// Where the walk is, as a user names a field ("customer.tags[2]"), and what did not fit there.
struct Mismatch {
  // Empty when the mismatch is at the root, which avro_from_json reports as "the value" rather
  // than as a field.
  std::string field;
  std::string reason;
};

// The article is part of each name because expected() places the result straight after "got".
std::string kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a number";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "a value";
  }
}

// The root path is empty, so a top-level field gets no leading dot: child("", "customer") is
// "customer", and child("customer", "tags") is "customer.tags".
std::string child(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

std::optional<Mismatch> expected(const std::string& path, const std::string& what, const json& v) {
  return Mismatch{path, "expected " + what + ", got " + kind_of(v)};
}

// Records, enums and fixed types are qualified by their namespace when they have one, as in
// "shop.Order"; other types give the library's plain type name. set_union compares branch keys
// with this.
std::string schema_name(avro_schema_t schema) {
  std::string name = avro_schema_type_name(schema);
  if (is_avro_named_type(schema)) {
    const char* space = avro_schema_namespace(schema);
    if (space && *space) return std::string(space) + "." + name;
  }
  return name;
}

// Avro's JSON encoding writes bytes as a string of code points 0-255.
std::optional<std::string> latin1_bytes(const std::string& utf8) {
  // In UTF-8, code points up to U+007F are one byte, and U+0080 to U+00FF are two bytes led by C2
  // or C3. Any other lead byte means a character that cannot stand for a single byte, and the
  // whole string is refused.
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto c = uint8_t(utf8[i]);
    if (c < 0x80) {
      out += char(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      // The lead byte gives the top two bits and the next byte the low six: C3 A9 becomes (3 << 6)
      // | 0x29, which is 0xE9.
      out += char(((c & 0x03) << 6) | (uint8_t(utf8[++i]) & 0x3F));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Declared ahead because set_union and set_record call it for the values inside them and it calls
// them in turn. An empty result means the value fitted; after a mismatch the target may already be
// partly filled.
std::optional<Mismatch> set_value(avro_value_t& target, const json& v, const std::string& path);

// A union takes {"branch": value} as Avro's JSON encoding writes it, or a plain value, set in
// the first branch it fits.
std::optional<Mismatch> set_union(avro_value_t& target, const json& v, const std::string& path) {
  avro_schema_t schema = avro_value_get_schema(&target);
  size_t branches = avro_schema_union_size(schema);
  // A single key may be a branch name, but also the one field of a plain record or the one entry
  // of a plain map. When no branch has that name, the object is tried as a plain value below.
  if (v.is_object() && v.size() == 1) {
    const std::string& named = v.begin().key();
    for (size_t i = 0; i < branches; ++i) {
      avro_schema_t branch_schema = avro_schema_union_branch(schema, int(i));
      // Both the qualified and the short name are accepted, so {"shop.Order": ...} and {"Order":
      // ...} can pick the same branch. The first match in schema order wins.
      if (schema_name(branch_schema) != named && avro_schema_type_name(branch_schema) != named)
        continue;
      avro_value_t branch;
      if (avro_value_set_branch(&target, int(i), &branch) != 0) break;
      // A named branch is final: if its value does not fit, no other branch is tried, and the
      // mismatch names the exact field inside it.
      return set_value(branch, v.begin().value(), path);
    }
  }
  std::optional<Mismatch> first;
  // Schema order decides, not the closest type. For ["int", "long"], 5 is set as an int, while
  // 3000000000 fails the 32-bit check and becomes a long; for ["double", "long"], both are set as
  // doubles.
  for (size_t i = 0; i < branches; ++i) {
    avro_value_t branch;
    if (avro_value_set_branch(&target, int(i), &branch) != 0) break;
    auto failed = set_value(branch, v, path);
    if (!failed) return std::nullopt;
    if (!first) first = failed;
  }
  std::string names;
  for (size_t i = 0; i < branches; ++i)
    names += (i ? ", " : "") + schema_name(avro_schema_union_branch(schema, int(i)));
  return Mismatch{path, "fits none of the union's types (" + names + ")"};
}

// The schema's fields are walked first, so each gets a value or a mismatch; the JSON's keys are
// then checked for names the schema lacks.
std::optional<Mismatch> set_record(avro_value_t& target, const json& v, const std::string& path) {
  if (!v.is_object()) return expected(path, "an object", v);
  avro_schema_t schema = avro_value_get_schema(&target);
  size_t count = avro_schema_record_size(schema);
  for (size_t i = 0; i < count; ++i) {
    const char* name = avro_schema_record_field_name(schema, int(i));
    avro_value_t field;
    if (!name || avro_value_get_by_index(&target, i, &field, nullptr) != 0)
      return Mismatch{path, "the schema cannot be read"};
    auto given = v.find(name);
    if (given == v.end()) {
      // A field left out is null when null is allowed; the library keeps no defaults to fill in.
      auto failed = set_value(field, nullptr, child(path, name));
      // Null fits a null field or a union with a null branch, so a field typed ["null", "string"]
      // may be left out. For other types the mismatch about null is replaced, since the user typed
      // no null.
      if (failed) return Mismatch{child(path, name), "is missing"};
      continue;
    }
    if (auto failed = set_value(field, *given, child(path, name))) return failed;
  }
  // Unknown keys are refused rather than dropped, so a misspelt optional field does not silently
  // become null. It also helps set_union pass over a record branch that lacks a given key and try
  // the next.
  for (const auto& [name, unused] : v.items())
    if (avro_schema_record_field_get_index(schema, name.c_str()) < 0)
      return Mismatch{child(path, name), "is not a field of " + schema_name(schema)};
  return std::nullopt;
}

std::optional<Mismatch> set_value(avro_value_t& target, const json& v, const std::string& path) {
  switch (avro_value_get_type(&target)) {
    case AVRO_NULL:
      if (!v.is_null()) return expected(path, "null", v);
      avro_value_set_null(&target);
      return std::nullopt;
    case AVRO_BOOLEAN:
      if (!v.is_boolean()) return expected(path, "true or false", v);
      avro_value_set_boolean(&target, v.get<bool>());
      return std::nullopt;
    case AVRO_INT32:
      // The parser keeps non-negative integers unsigned, and one above INT64_MAX turns negative
      // when read as int64_t. 18446744073709551615 would read as -1 and pass the signed range, so
      // the unsigned value is compared too. A number written as 3.0 is a float and is refused.
      if (!v.is_number_integer() || v.get<int64_t>() < INT32_MIN || v.get<int64_t>() > INT32_MAX ||
          (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT32_MAX)))
        return expected(path, "a 32-bit integer", v);
      avro_value_set_int(&target, int32_t(v.get<int64_t>()));
      return std::nullopt;
    case AVRO_INT64:
      // A signed integer fits by its type, so just the unsigned ones need a range check.
      if (!v.is_number_integer() ||
          (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)))
        return expected(path, "a 64-bit integer", v);
      avro_value_set_long(&target, v.get<int64_t>());
      return std::nullopt;
    case AVRO_FLOAT:
    case AVRO_DOUBLE: {
      double d;
      // JSON has no literals for NaN and the infinities, so these three exact strings stand for
      // them. Integers are accepted as well, rounded where the target type cannot hold them
      // exactly.
      if (v.is_number()) {
        d = v.get<double>();
      } else if (v == "NaN" || v == "Infinity" || v == "-Infinity") {
        d = v == "NaN" ? NAN : v == "Infinity" ? INFINITY : -INFINITY;
      } else {
        return expected(path, "a number", v);
      }
      if (avro_value_get_type(&target) == AVRO_FLOAT)
        avro_value_set_float(&target, float(d));
      else
        avro_value_set_double(&target, d);
      return std::nullopt;
    }
    case AVRO_STRING: {
      if (!v.is_string()) return expected(path, "a string", v);
      const std::string& s = v.get_ref<const std::string&>();
      // The size counts the terminating NUL, which c_str() carries.
      avro_value_set_string_len(&target, s.c_str(), s.size() + 1);
      return std::nullopt;
    }
    case AVRO_BYTES:
    case AVRO_FIXED: {
      if (!v.is_string()) return expected(path, "a string of bytes", v);
      auto bytes = latin1_bytes(v.get<std::string>());
      if (!bytes)
        return Mismatch{path, "bytes are written as a string of characters U+0000 to U+00FF"};
      if (avro_value_get_type(&target) == AVRO_BYTES) {
        avro_value_set_bytes(&target, bytes->data(), bytes->size());
        return std::nullopt;
      }
      // A fixed value is neither padded nor cut: its size comes from the schema, and the string
      // must give exactly that many bytes.
      int64_t size = avro_schema_fixed_size(avro_value_get_schema(&target));
      if (int64_t(bytes->size()) != size)
        return Mismatch{path, "expected exactly " + std::to_string(size) + " bytes, got " +
                                  std::to_string(bytes->size())};
      avro_value_set_fixed(&target, bytes->data(), bytes->size());
      return std::nullopt;
    }
    case AVRO_ENUM: {
      if (!v.is_string()) return expected(path, "one of the enum's symbols", v);
      // The library returns the symbol's position in the enum, which is what the binary encoding
      // stores, or a negative number for an unknown symbol.
      int symbol = avro_schema_enum_get_by_name(avro_value_get_schema(&target),
                                                v.get<std::string>().c_str());
      if (symbol < 0)
        return Mismatch{path, "'" + v.get<std::string>() + "' is not a symbol of " +
                                  schema_name(avro_value_get_schema(&target))};
      avro_value_set_enum(&target, symbol);
      return std::nullopt;
    }
    case AVRO_ARRAY: {
      if (!v.is_array()) return expected(path, "an array", v);
      // Each append yields a handle to the new element, which is then filled in place. The index
      // goes into the path, so a bad third tag is reported at "tags[2]".
      for (size_t i = 0; i < v.size(); ++i) {
        avro_value_t item;
        if (avro_value_append(&target, &item, nullptr) != 0)
          return Mismatch{path, "the array cannot grow"};
        if (auto failed = set_value(item, v[i], path + "[" + std::to_string(i) + "]"))
          return failed;
      }
      return std::nullopt;
    }
    case AVRO_MAP: {
      if (!v.is_object()) return expected(path, "an object", v);
      for (const auto& [key, item_json] : v.items()) {
        avro_value_t item;
        if (avro_value_add(&target, key.c_str(), &item, nullptr, nullptr) != 0)
          return Mismatch{path, "the map cannot grow"};
        if (auto failed = set_value(item, item_json, child(path, key))) return failed;
      }
      return std::nullopt;
    }
    case AVRO_RECORD: return set_record(target, v, path);
    case AVRO_UNION: return set_union(target, v, path);
    default: return Mismatch{path, "has a type this build cannot write"};
  }
}

}  // namespace

Result<std::string> avro_from_json(const AvroSchema& schema, const std::string& text) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // turns into an error.
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded()) return bad_request("The text is not JSON.");
  avro_value_t value;
  if (avro_generic_value_new(schema.impl().iface, &value) != 0)
    return internal_error("The Avro value could not be made.");
  // Releases the value's contents on every return below. It is set up after creation succeeded, so
  // a value that was not made is not released.
  std::unique_ptr<avro_value_t, void (*)(avro_value_t*)> owned(&value, avro_value_decref);
  if (auto failed = set_value(value, v, "")) {
    std::string where = failed->field.empty() ? "the value" : "field '" + failed->field + "'";
    // A full message reads: The JSON does not fit the schema: field 'customer.tags[2]' expected a
    // string, got an integer.
    Error e =
        bad_request("The JSON does not fit the schema: " + where + " " + failed->reason + ".");
    e.code = "schema_mismatch";
    e.values.argument = failed->field.empty() ? "(value)" : failed->field;
    e.values.reason = failed->reason;
    return e;
  }
  // The memory writer works in a fixed buffer, so the encoded size is measured first. Zero is a
  // valid size: a null schema encodes to no bytes.
  size_t size = 0;
  if (avro_value_sizeof(&value, &size) != 0)
    return internal_error("The Avro value could not be sized.");
  std::string out(size, '\0');
  avro_writer_t writer = avro_writer_memory(out.data(), int64_t(out.size()));
  int written = avro_value_write(writer, &value);
  // Freed before the result is checked, so failure and success both release it.
  avro_writer_free(writer);
  if (written != 0) return internal_error("The Avro value could not be written.");
  return out;
}

}  // namespace ravlin
