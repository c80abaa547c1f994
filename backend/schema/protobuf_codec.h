#pragma once
// Protobuf bodies to JSON with the Protobuf library: the registry's schema text is parsed once
// by the library's own .proto parser into descriptors, and each record is read as a dynamic
// message of the type its message indexes name, then printed by the library's JSON printer
// (field names as the schema writes them, well-known types in their JSON forms).
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace ravlin {

class ProtobufSchema {
 public:
  // `text` is .proto source or the Base64 of a serialized file descriptor, as registries hand
  // out either; `imports` maps each import name the schema (or an import) uses to its text.
  // Well-known types need no entry. BadRequest with the parser's line and reason when a text
  // does not parse, and in a build without the Protobuf library.
  static Result<std::shared_ptr<const ProtobufSchema>> parse(
      const std::string& text, const std::map<std::string, std::string>& imports);
  ~ProtobufSchema();

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  ProtobufSchema() = default;
  std::unique_ptr<Impl> impl_;
};

// The import names a schema text names, in order, so a caller can fetch them before parsing.
std::vector<std::string> protobuf_imports_of(const std::string& text);

// The message indexes after the schema id: the path of the record's message type through the
// schema's messages and their nested messages, and the bytes after them.
struct MessageIndexes {
  std::vector<int32_t> path;
  std::string_view body;
};
// None when the bytes end inside the list or it is implausibly long.
std::optional<MessageIndexes> read_message_indexes(std::string_view after_id);
// The same list as written before a body; [0] is written as the single byte 0.
std::string write_message_indexes(const std::vector<int32_t>& path);

class ProtobufReader {
 public:
  explicit ProtobufReader(std::shared_ptr<const ProtobufSchema> schema);
  ~ProtobufReader();
  ProtobufReader(const ProtobufReader&) = delete;
  ProtobufReader& operator=(const ProtobufReader&) = delete;

  // `after_id` is everything after the schema id: message indexes, then the message. The JSON,
  // or a one-line reason when the bytes do not match the schema.
  Result<std::string> to_json(std::string_view after_id);

 private:
  struct State;
  std::shared_ptr<const ProtobufSchema> schema_;
  std::unique_ptr<State> state_;
};

// JSON typed by a user as the schema's first message (or the one `message_name` names), in
// the registry's body form: message indexes, then the message. BadRequest naming the field and
// the reason when the JSON does not fit.
Result<std::string> protobuf_from_json(const ProtobufSchema& schema, const std::string& json,
                                       const std::string& message_name = {});

// Whether this build can decode Protobuf at all.
bool protobuf_available();

}  // namespace ravlin
