#pragma once
// Avro bodies to JSON with Apache Avro C. A schema is parsed once and shared by every read; each
// read decodes through a reader of its own, which reuses one value for all its records.
//
// The JSON is Avro's own JSON encoding: a union's branch is named ({"string": "x"}), bytes and
// fixed are strings of code points 0-255, and logical types show their underlying value.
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

  // The body's JSON, or a one-line reason when the bytes do not match the schema.
  Result<std::string> to_json(std::string_view body);

 private:
  struct State;
  std::shared_ptr<const AvroSchema> schema_;
  std::unique_ptr<State> state_;
};

// Whether this build can decode Avro at all.
bool avro_available();

}  // namespace ravlin
