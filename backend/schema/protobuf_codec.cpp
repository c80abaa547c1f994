/*
 * Converts Protobuf message bodies to JSON and JSON to bodies, for schemas known only at run time.
 * ProtobufSchema::parse builds the schema and its imports as descriptors in a pool of its own, and
 * both directions look message types up in that pool by type URL and leave the conversion to the
 * Protobuf library. Message indexes pick the type: to_json reads them ahead of the body, and
 * protobuf_from_json writes them there. A reader changes its cache and buffer on each call, so
 * calls on one reader must not overlap.
 */
#include "protobuf_codec.h"

#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <functional>
#include <set>

namespace ravlin {
namespace {

namespace pb = google::protobuf;

// The resolvers and type_url() must use the same prefix, or the resolver does not recognize the
// URLs it is given.
constexpr const char* kTypeUrlPrefix = "type.googleapis.com";
// The name the registry's own schema text is filed under in the descriptor pool.
constexpr const char* kMainFile = "<schema>";

// The parser's first complaint, with its line (counted from 1) and reason.
class FirstError : public pb::io::ErrorCollector {
 public:
  void AddError(int line, pb::io::ColumnNumber column, const std::string& message) override {
    if (!error.empty()) return;
    error = "line " + std::to_string(line + 1) + ", column " + std::to_string(column + 1) + ": " +
            message;
  }
  std::string error;
};

class FirstPoolError : public pb::DescriptorPool::ErrorCollector {
 public:
  // The element's name says more than the file's, which is used when the pool gives no element.
  void AddError(const std::string& filename, const std::string& element_name, const pb::Message*,
                ErrorLocation, const std::string& message) override {
    if (!error.empty()) return;
    error = (element_name.empty() ? filename : element_name) + ": " + message;
  }
  std::string error;
};

// Tells the two forms of schema text apart. A .proto text that defines a message has braces, which
// are outside this alphabet, so it is not mistaken for Base64.
bool looks_like_base64(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
      return false;
  return true;
}

std::optional<std::string> base64_bytes(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    size_t v = alphabet.find(c);
    if (v == std::string::npos) return std::nullopt;
    // Six bits come in per character and a byte goes out once eight are waiting. For "TW", 19 << 6
    // | 22 is 1238, and 1238 >> 4 is 77, the letter M. Older bits shift off the top of the
    // unsigned value harmlessly; leftover bits at the end are dropped.
    bits = bits << 6 | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xFF);
    }
  }
  return out;
}

// One schema text as a file descriptor named `name`.
Result<pb::FileDescriptorProto> file_of(const std::string& name, const std::string& text) {
  pb::FileDescriptorProto file;
  if (looks_like_base64(text)) {
    auto bytes = base64_bytes(text);
    if (!bytes || !file.ParseFromString(*bytes))
      return bad_request("The Protobuf schema '" + name +
                         "' is neither .proto text nor a Base64 file descriptor.");
  } else {
    pb::io::ArrayInputStream input(text.data(), int(text.size()));
    FirstError errors;
    pb::io::Tokenizer tokenizer(&input, &errors);
    pb::compiler::Parser parser;
    parser.RecordErrorsTo(&errors);
    // The tokenizer reports to the same collector, so an error it recorded counts even if the
    // parser returns true.
    if (!parser.Parse(&tokenizer, &file) || !errors.error.empty())
      return bad_request("The Protobuf schema '" + name + "' does not parse: " + errors.error +
                         ".");
  }
  // Replaces any name the descriptor carried, since files are looked up by the name under which
  // they are imported.
  file.set_name(name);
  return file;
}

// The first message type of the schema, or the one the indexes name.
const pb::Descriptor* message_at(const pb::FileDescriptor& file, const std::vector<int32_t>& path) {
  // The indexes may come from a record's bytes, so each is checked against the count at its level.
  // [1, 0] is the first message nested in the file's second one.
  if (path.empty() || path[0] < 0 || path[0] >= file.message_type_count()) return nullptr;
  const pb::Descriptor* message = file.message_type(path[0]);
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] < 0 || path[i] >= message->nested_type_count()) return nullptr;
    message = message->nested_type(path[i]);
  }
  return message;
}

std::string type_url(const pb::Descriptor& message) {
  return std::string(kTypeUrlPrefix) + "/" + message.full_name();
}

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// Where a descriptor sits among the file's messages, as message indexes.
std::vector<int32_t> path_of(const pb::Descriptor& message) {
  // The inverse of message_at: it climbs from the message to its outermost parent, putting each
  // index in front so the outermost comes first.
  std::vector<int32_t> path;
  for (const pb::Descriptor* m = &message; m; m = m->containing_type())
    path.insert(path.begin(), m->index());
  return path;
}

}  // namespace

struct ProtobufSchema::Impl {
  // Owns every descriptor built for the schema; `file` and the readers' resolvers point into it.
  pb::DescriptorPool pool;
  const pb::FileDescriptor* file = nullptr;
};

Result<std::shared_ptr<const ProtobufSchema>> ProtobufSchema::parse(
    const std::string& text, const std::map<std::string, std::string>& imports) {
  std::shared_ptr<ProtobufSchema> parsed(new ProtobufSchema);
  parsed->impl_ = std::make_unique<Impl>();
  pb::DescriptorPool& pool = parsed->impl_->pool;
  std::set<std::string> building;
  // Each file is built after the files it imports; well-known types come from the library.
  std::function<Result<const pb::FileDescriptor*>(const std::string&, const std::string*)> build =
      [&](const std::string& name, const std::string* source) -> Result<const pb::FileDescriptor*> {
    // A file imported along two routes is built once and found here the second time.
    if (const pb::FileDescriptor* done = pool.FindFileByName(name)) return done;
    // A name already started but not yet in the pool is still being built further up the call
    // chain. If a imports b and b imports a, the second request for a stops here instead of
    // recursing without end.
    if (!building.insert(name).second)
      return bad_request("The Protobuf schema imports '" + name + "' in a cycle.");
    pb::FileDescriptorProto file;
    auto it = imports.find(name);
    // The order matters: the registry's own text for a name is used ahead of the library's file of
    // the same name.
    if (source || it != imports.end()) {
      auto read = file_of(name == kMainFile ? "schema" : name, source ? *source : it->second);
      if (!read) return read.error();
      file = std::move(*read);
      // For the main schema, file_of was given the friendlier "schema" for its messages. The pool
      // must hold it under kMainFile, the name the lookup above uses.
      file.set_name(name);
    } else if (const pb::FileDescriptor* known =
                   pb::DescriptorPool::generated_pool()->FindFileByName(name)) {
      // Copied as a plain description because descriptors of the library's own pool cannot be
      // linked into this one; the file is built again here.
      known->CopyTo(&file);
    } else {
      return bad_request("The Protobuf schema imports '" + name +
                         "', which the registry does not name among its references.");
    }
    // The pool resolves an import against files it already holds, so dependencies are built first,
    // depth first.
    for (const std::string& dependency : file.dependency()) {
      auto built = build(dependency, nullptr);
      if (!built) return built.error();
    }
    FirstPoolError errors;
    const pb::FileDescriptor* built = pool.BuildFileCollectingErrors(file, &errors);
    if (!built)
      return bad_request("The Protobuf schema '" + (name == kMainFile ? "schema" : name) +
                         "' is not valid: " + errors.error + ".");
    return built;
  };
  auto file = build(kMainFile, &text);
  if (!file) return file.error();
  // protobuf_from_json takes message 0 without checking, and relies on this refusal.
  if ((*file)->message_type_count() == 0)
    return bad_request("The Protobuf schema defines no message.");
  parsed->impl_->file = *file;
  return std::shared_ptr<const ProtobufSchema>(std::move(parsed));
}

ProtobufSchema::~ProtobufSchema() = default;

// Gives the direct imports, not those of the imported files. A text that cannot be read gives an
// empty list, the same as one without imports; the reason is reported by parse.
std::vector<std::string> protobuf_imports_of(const std::string& text) {
  auto file = file_of("schema", text);
  if (!file) return {};
  return {file->dependency().begin(), file->dependency().end()};
}

struct ProtobufReader::State {
  // Reads from the schema's pool, which the reader keeps alive through its schema_ pointer.
  std::unique_ptr<pb::util::TypeResolver> resolver;
  // Type URLs by index path, so that records of a message seen before skip the descriptor walk.
  // Paths that name no message are not stored.
  std::map<std::vector<int32_t>, std::string> type_urls;
  std::string body;  // the message's bytes, in a buffer reused across records
  pb::util::JsonPrintOptions options;
};

ProtobufReader::ProtobufReader(std::shared_ptr<const ProtobufSchema> schema)
    : schema_(std::move(schema)), state_(std::make_unique<State>()) {
  state_->resolver.reset(
      pb::util::NewTypeResolverForDescriptorPool(kTypeUrlPrefix, &schema_->impl().pool));
  // Fields as the schema names them, and every field of the message, zero or not: a reader
  // debugging records wants to see a zero, not wonder where the field went.
  state_->options.preserve_proto_field_names = true;
  state_->options.always_print_primitive_fields = true;
}

ProtobufReader::~ProtobufReader() = default;

Result<std::string> ProtobufReader::to_json(std::string_view after_id) {
  auto indexes = read_message_indexes(after_id);
  if (!indexes)
    return bad_request(
        "The bytes do not match the Protobuf schema: the message indexes are cut short.");
  State& s = *state_;
  auto url = s.type_urls.find(indexes->path);
  if (url == s.type_urls.end()) {
    const pb::Descriptor* message = message_at(*schema_->impl().file, indexes->path);
    if (!message) {
      std::string path;
      for (int32_t i : indexes->path) path += (path.empty() ? "" : ",") + std::to_string(i);
      return bad_request("The record names message [" + path +
                         "], which the Protobuf schema does not have.");
    }
    url = s.type_urls.emplace(indexes->path, type_url(*message)).first;
  }
  // The library call takes a std::string, so the view is copied; assigning to the same string lets
  // its storage be reused.
  s.body.assign(indexes->body.data(), indexes->body.size());
  std::string out;
  auto status =
      pb::util::BinaryToJsonString(s.resolver.get(), url->second, s.body, &out, s.options);
  if (!status.ok())
    return bad_request("The bytes do not match the Protobuf schema: " +
                       one_line(std::string(status.message())) + ".");
  return out;
}

Result<std::string> protobuf_from_json(const ProtobufSchema& schema, const std::string& json,
                                       const std::string& message_name) {
  const pb::FileDescriptor& file = *schema.impl().file;
  // Without a message name the first message is meant, the one that indexes [0] stand for.
  const pb::Descriptor* message = file.message_type(0);
  if (!message_name.empty()) {
    message = schema.impl().pool.FindMessageTypeByName(message_name);
    // The pool also finds messages of imported files, but indexes count within the main file and
    // cannot point at those.
    if (!message || message->file() != &file)
      return bad_request("The Protobuf schema has no message '" + message_name + "'.");
  }
  std::unique_ptr<pb::util::TypeResolver> resolver(
      pb::util::NewTypeResolverForDescriptorPool(kTypeUrlPrefix, &schema.impl().pool));
  std::string body;
  pb::util::JsonParseOptions options;
  // With default options, a JSON field the message does not have is an error, not ignored.
  auto status =
      pb::util::JsonToBinaryString(resolver.get(), type_url(*message), json, &body, options);
  if (!status.ok())
    return bad_request("The JSON does not fit the Protobuf message " + message->full_name() + ": " +
                       one_line(std::string(status.message())) + ".");
  // The indexes go first, where to_json expects them. The first message takes a single zero byte;
  // path [1, 0] takes 04 02 00, the zigzag forms of the count 2 and the indexes 1 and 0.
  return write_message_indexes(path_of(*message)) + body;
}

bool protobuf_available() { return true; }

}  // namespace ravlin
