#pragma once
// Avro bodies to JSON with Apache Avro C. A schema is parsed once and shared by every read; each
// read decodes through a reader of its own, which reuses one value for all its records.
//
// The JSON is Avro's own JSON encoding: a union's branch is named ({"string": "x"}), and bytes and
// fixed are strings of code points 0-255; logical types are the exception (see to_json).
#include <memory>
#include <string>
#include <string_view>

#include "result.h"

namespace ravlin {

class AvroSchema {
 public:
  // BadRequest with the library's reason when the text is not an Avro schema, and in a build
  // without the Avro library.
  static Result<std::shared_ptr<const AvroSchema>> parse(const std::string& text);
  ~AvroSchema();

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  AvroSchema() = default;
  std::unique_ptr<Impl> impl_;
};

class AvroReader {
 public:
  explicit AvroReader(std::shared_ptr<const AvroSchema> schema);
  ~AvroReader();
  AvroReader(const AvroReader&) = delete;
  AvroReader& operator=(const AvroReader&) = delete;

  // The body's JSON, or a one-line reason when the bytes do not match the schema. Logical types
  // (timestamps, dates, times, decimals) are written as people read them; when there were any,
  // `raw` (if given) receives Avro's own JSON encoding of the same body.
  Result<std::string> to_json(std::string_view body, std::string* raw = nullptr);

 private:
  struct State;
  std::shared_ptr<const AvroSchema> schema_;
  std::unique_ptr<State> state_;
};

// JSON typed by a user as the body of a record of this schema in Avro's binary encoding. Avro's
// JSON encoding is read, and plain JSON too: a union's value may name its branch
// ({"string": "x"}) or stand as it is, set in the first branch it fits. BadRequest coded
// "schema_mismatch" naming the field and the reason when the JSON does not fit.
Result<std::string> avro_from_json(const AvroSchema& schema, const std::string& json);

// Whether this build can decode Avro at all.
bool avro_available();

}  // namespace ravlin
