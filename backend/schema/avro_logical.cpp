/*
 * Builds, from a schema's JSON text, a tree of shapes that runs parallel to the values read with
 * that schema, and writes timestamps, dates, times and decimals as quoted JSON strings.
 * AvroShapes::of makes the tree through ShapeBuilder, which stores the nodes in the AvroShapes
 * object and links them by plain pointers, so no node may be used after that object is gone. The
 * append functions keep no state and add to the end of the caller's string.
 */
#include "avro_logical.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

namespace ravlin {

using json = nlohmann::json;

// Walks the schema's JSON the way the Avro library does, so each shape lines up with the value
// the library reads at that position. Named types are shared, which also covers recursion.
struct ShapeBuilder {
  AvroShapes& shapes;
  // Full name to shape, for the records, enums and fixed types met so far.
  std::map<std::string, AvroShape*> named;

  // A name with a dot is already full and ignores any namespace. Otherwise the node's own
  // namespace applies, or else the enclosing one: "Order" within "shop" is "shop.Order".
  static std::string full_name(const json& node, const std::string& space) {
    std::string name = node.value("name", "");
    if (name.find('.') != std::string::npos) return name;
    std::string own = node.contains("namespace") && node["namespace"].is_string()
                          ? node["namespace"].get<std::string>()
                          : space;
    return own.empty() ? name : own + "." + name;
  }

  // The deque keeps earlier nodes at their addresses as it grows; a vector would move them and
  // break the pointers held in `inside` and `named`.
  AvroShape* make() { return &shapes.shapes_.emplace_back(); }

  const AvroShape* shape(const json& node, const std::string& space) {
    if (node.is_array()) {
      AvroShape* u = make();
      for (const json& branch : node) u->inside.push_back(shape(branch, space));
      return u;
    }
    if (node.is_string()) {
      std::string name = node.get<std::string>();
      // The name is tried as written, then within the enclosing namespace. A primitive such as
      // "string" matches neither and gets a blank shape.
      if (auto it = named.find(name); it != named.end()) return it->second;
      if (auto it = named.find(space + "." + name); it != named.end()) return it->second;
      return make();
    }
    if (!node.is_object() || !node.contains("type")) return make();
    const json& type = node["type"];
    if (!type.is_string()) return shape(type, space);
    std::string kind = type.get<std::string>();
    AvroShape* s = make();
    if (node.contains("logicalType") && node["logicalType"].is_string())
      s->logical = node["logicalType"].get<std::string>();
    if (node.contains("scale") && node["scale"].is_number_integer()) s->scale = node["scale"];
    if (kind == "record" || kind == "error" || kind == "enum" || kind == "fixed") {
      std::string name = full_name(node, space);
      // Registered before the fields are walked, so a record that refers to itself finds this node
      // instead of recursing without end.
      named[name] = s;
      if (kind == "record" || kind == "error") {
        std::string inner =
            name.substr(0, name.rfind('.') == std::string::npos ? 0 : name.rfind('.'));
        // A malformed field still gets a blank shape, which keeps the later fields at their own
        // indexes.
        if (node.contains("fields") && node["fields"].is_array())
          for (const json& field : node["fields"])
            s->inside.push_back(
                shape(field.is_object() ? field.value("type", json()) : json(), inner));
      }
    } else if (kind == "array") {
      s->inside.push_back(shape(node.value("items", json()), space));
    } else if (kind == "map") {
      s->inside.push_back(shape(node.value("values", json()), space));
    } else if (auto it = named.find(kind); it != named.end()) {
      return it->second;
    }
    return s;
  }
};

std::unique_ptr<AvroShapes> AvroShapes::of(const std::string& schema_text) {
  if (schema_text.find("logicalType") == std::string::npos) return nullptr;
  json schema = json::parse(schema_text, nullptr, false);
  if (schema.is_discarded()) return nullptr;
  auto shapes = std::make_unique<AvroShapes>();
  ShapeBuilder builder{*shapes, {}};
  shapes->root_ = builder.shape(schema, "");
  return shapes;
}

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian), for any day count.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Counting from 0000-03-01 puts the leap day at the end of the year. Day 0 becomes 719468: era
  // 4, year 369 of it, day 306 of that year, which is month 10 from March, so 1970-01-01 once the
  // year is corrected below.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they add one.
  y += m <= 2;
}

// Rounds down where plain division rounds toward zero, so one millisecond before 1970 falls on day
// -1, not day 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void append_date_text(std::string& out, int64_t days) {
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  out += buf;
}

// Expects a count that is not negative. At 1000 per second, 3723004 gives 01:02:03.004; any other
// rate is written with six fraction digits.
void append_clock(std::string& out, int64_t count_of_day, int64_t per_second) {
  int64_t seconds = count_of_day / per_second, fraction = count_of_day % per_second;
  char buf[48];
  int digits = per_second == 1000 ? 3 : 6;
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%0*lld",
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60), digits, static_cast<long long>(fraction));
  out += buf;
}

}  // namespace

void append_instant(std::string& out, int64_t count, int64_t per_second, bool with_zone) {
  const int64_t per_day = 86400 * per_second;
  int64_t days = floor_div(count, per_day);
  out += '"';
  append_date_text(out, days);
  out += 'T';
  // The remainder is not negative because the days were rounded down: -1 millisecond is day -1
  // plus 86399999, or 1969-12-31T23:59:59.999.
  append_clock(out, count - days * per_day, per_second);
  if (with_zone) out += 'Z';
  out += '"';
}

void append_date(std::string& out, int64_t days) {
  out += '"';
  append_date_text(out, days);
  out += '"';
}

void append_time_of_day(std::string& out, int64_t count, int64_t per_second) {
  out += '"';
  append_clock(out, count, per_second);
  out += '"';
}

void append_decimal(std::string& out, const unsigned char* bytes, size_t size, int scale) {
  std::vector<unsigned char> magnitude(bytes, bytes + size);
  bool negative = size > 0 && (bytes[0] & 0x80);
  if (negative) {
    // Two's complement: invert and add one.
    for (auto& b : magnitude) b = static_cast<unsigned char>(~b);
    for (size_t i = magnitude.size(); i-- > 0;)
      if (++magnitude[i] != 0) break;
  }
  std::string digits;
  // Repeated division by ten of the big-endian magnitude.
  while (true) {
    // Each pass divides the whole number by ten and leaves its lowest digit as the remainder, so
    // digits go in at the front. For 04 D2 (1234) the first pass leaves 123 and yields 4.
    bool zero = true;
    unsigned remainder = 0;
    for (auto& b : magnitude) {
      unsigned current = remainder << 8 | b;
      b = static_cast<unsigned char>(current / 10);
      remainder = current % 10;
      if (b) zero = false;
    }
    digits.insert(digits.begin(), char('0' + remainder));
    if (zero) break;
  }
  if (scale > 0) {
    // Pads so a digit stands before the point: 5 at scale 2 becomes 005, then 0.05.
    if (digits.size() <= size_t(scale)) digits.insert(0, size_t(scale) + 1 - digits.size(), '0');
    digits.insert(digits.size() - size_t(scale), 1, '.');
  } else if (scale < 0 && digits != "0") {
    digits.append(size_t(-scale), '0');
  }
  out += '"';
  if (negative && digits.find_first_not_of("0.") != std::string::npos) out += '-';
  out += digits;
  out += '"';
}

}  // namespace ravlin
