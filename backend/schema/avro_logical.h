#pragma once
// Avro's logical types, which the Avro C library does not read: where in a schema they sit, and
// their values as people read them. Internal to the Avro codec.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "result.h"

namespace ravlin {

// One position of a schema: its logical type, if any, and the positions inside it (a record's
// fields, an array's items, a map's values, a union's branches), in the schema's order.
struct AvroShape {
  std::string logical;  // "timestamp-millis", "date", "decimal", ...; empty for none
  int scale = 0;
  std::vector<const AvroShape*> inside;
};

class AvroShapes {
 public:
  // None when the schema names no logical type anywhere: values are then written as they are.
  static std::unique_ptr<AvroShapes> of(const std::string& schema_text);
  const AvroShape* root() const { return root_; }

 private:
  friend struct ShapeBuilder;
  std::deque<AvroShape> shapes_;
  const AvroShape* root_ = nullptr;
};

// The readable forms, each appended as a JSON string: an instant as UTC ISO-8601, a date, a time
// of day, and a decimal's unscaled two's-complement bytes with its scale.
void append_instant(std::string& out, int64_t count, int64_t per_second, bool with_zone);
void append_date(std::string& out, int64_t days);
void append_time_of_day(std::string& out, int64_t count, int64_t per_second);
void append_decimal(std::string& out, const unsigned char* bytes, size_t size, int scale);

}  // namespace ravlin
