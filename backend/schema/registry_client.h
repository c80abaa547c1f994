#pragma once
// Talks to a schema registry over the common registry REST API: one request at a time, with
// timeouts, basic auth and the connection's trust store. Reads schemas by id for decoding, and
// passes the browsing and changing requests of registry_browser through `send`.
#include <cstdint>
#include <string>
#include <vector>

#include "kafka/records.h"
#include "result.h"
#include "schema/registry_records.h"

namespace ravlin {

// A registry that answers nothing is given up on after about this long.
inline constexpr int kRegistryConnectSeconds = 5;
inline constexpr int kRegistryReadSeconds = 8;

// A registry's answer as it came: any status, and the body's text.
struct RegistryReply {
  int status = 0;
  std::string body;
};

struct RegistrySchema {
  int32_t id = 0;
  std::string type;  // "AVRO", "PROTOBUF" or "JSON"
  std::string text;
  std::vector<SubjectVersion> filed_under;  // empty when the registry names none
  std::vector<SchemaReference> references;
};

class RegistryClient {
 public:
  // Refuses (BadRequest) a URL that is not http(s)://host[:port][/path], one that carries a
  // login (that belongs in the user and password), and a trust store that cannot be read.
  static Result<RegistryClient> open(const SchemaRegistryConnection& connection);

  // NotFound for an id the registry does not know; Unavailable when it does not answer.
  Result<RegistrySchema> schema_by_id(int32_t id) const;
  // A subject's schema at a version (0: the latest), with its id; filed_under names just that.
  // NotFound naming the subject, or the version, when the registry does not know it.
  Result<RegistrySchema> schema_of_subject(const std::string& subject, int32_t version) const;
  // What answered: how many subjects the registry holds.
  Result<int64_t> count_subjects() const;

  // One request below the registry's URL; `path` has each name already encoded as a path
  // segment (encode_path_segment). `body` is JSON text, sent when not empty. Unavailable when
  // the registry does not answer or refuses the login; every other status is the caller's.
  Result<RegistryReply> send(const std::string& method, const std::string& path,
                             const std::string& body = {}) const;

  const std::string& url() const { return url_; }

 private:
  struct Answer;
  Result<Answer> get(const std::string& path) const;

  std::string url_;     // as the user wrote it, for messages
  std::string origin_;  // scheme://host:port
  std::string base_path_;
  bool https_ = false;
  std::string username_, password_;
  std::string ca_pem_;
};

// A subject's name as one segment of a URL path: a '/' or '?' in it cannot change the path.
std::string encode_path_segment(const std::string& name);

}  // namespace ravlin
