/*
 * Holds the connection settings of one schema registry and sends single HTTP requests to it. open
 * checks and splits the URL and loads the trust store once; after that the const methods only read
 * those fields. Every request goes through send, which reports transport failures and refused
 * logins as errors and hands back any other status. On top of it, get parses the JSON and lets 404
 * through, and the lookups by id, by subject and the subject count turn its answer into schemas or
 * precise errors.
 */
#include "registry_client.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "ssl_stores.h"

namespace ravlin {
namespace {

using json = nlohmann::json;

// The url parameter fills the error's argument value; schema_of_subject passes the subject there,
// since that is what its error concerns.
Error registry_error(ErrorKind kind, const std::string& message, const std::string& code,
                     const std::string& url) {
  Error e{kind, message};
  e.code = code;
  e.values.argument = url;
  return e;
}

// The trust store's certificates as a store the TLS library takes over.
X509_STORE* store_of(const std::string& pem) {
  // The caller owns the returned store and must hand it on or free it.
  X509_STORE* store = X509_STORE_new();
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  // Reads certificates one after another until the reader returns null, so a PEM text with several
  // is taken whole. Adding a certificate takes the store's own reference, which is why the local
  // one is freed each time.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
  return store;
}

// The client library's failure in words a user can act on.
std::string reason_of(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection: return "nothing answers at that address";
    case httplib::Error::ConnectionTimeout: return "connecting timed out";
    case httplib::Error::Read: return "no answer in time";
    case httplib::Error::Write: return "the request could not be sent";
    case httplib::Error::SSLConnection: return "the TLS handshake failed";
    case httplib::Error::SSLServerVerification: return "its certificate is not trusted";
    default: return httplib::to_string(error);
  }
}

// For bodies quoted in an error sentence: line breaks become spaces and text beyond 200 bytes is
// cut.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  if (text.size() > 200) text = text.substr(0, 200) + "…";
  return text;
}

// A subject in a URL path: anything but unreserved characters percent-encoded.
std::string path_segment(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: bytes above 127 would be negative as a signed char and give a wrong
  // index into the hex digits. A slash, 0x2F, becomes %2F, and the two UTF-8 bytes of é become
  // %C3%A9.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Skips an entry unless both name and subject are strings, since it could not be looked up without
// them. A missing version stays 0.
std::vector<SchemaReference> references_of(const json& body) {
  std::vector<SchemaReference> references;
  auto list = body.find("references");
  if (list == body.end() || !list->is_array()) return references;
  for (const json& entry : *list) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("subject") || !entry["subject"].is_string())
      continue;
    SchemaReference reference{entry["name"].get<std::string>(),
                              {entry["subject"].get<std::string>(), 0}};
    if (entry.contains("version") && entry["version"].is_number_integer())
      reference.schema.version = entry["version"].get<int32_t>();
    references.push_back(std::move(reference));
  }
  return references;
}

// A missing schemaType means Avro, which registries leave unnamed.
std::string type_of(const json& body) {
  auto type = body.find("schemaType");
  return type != body.end() && type->is_string() ? type->get<std::string>() : "AVRO";
}

}  // namespace

// A parsed reply. With status 404 the body may be a discarded value, because get does not insist
// on JSON there, so check the status or the body's type before reading members.
struct RegistryClient::Answer {
  int status = 0;
  json body;
};

Result<RegistryClient> RegistryClient::open(const SchemaRegistryConnection& c) {
  RegistryClient client;
  client.url_ = c.url;
  std::string rest;
  if (c.url.starts_with("http://")) {
    rest = c.url.substr(7);
  } else if (c.url.starts_with("https://")) {
    rest = c.url.substr(8);
    client.https_ = true;
  } else {
    return registry_error(
        ErrorKind::BadRequest,
        "The schema registry URL '" + c.url + "' must start with http:// or https://.",
        "registry_url_invalid", c.url);
  }
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  // Trailing slashes go, because the request paths begin with one and /api/ plus /subjects would
  // give a double slash.
  client.base_path_ = slash == std::string::npos ? "" : rest.substr(slash);
  while (client.base_path_.ends_with('/')) client.base_path_.pop_back();
  // An @ in the host part means a login inside the URL. A query or fragment is refused because
  // request paths are appended to the base path and would land behind it.
  if (authority.empty() || authority.find_first_of("@ ?#") != std::string::npos ||
      client.base_path_.find_first_of(" ?#") != std::string::npos)
    return registry_error(ErrorKind::BadRequest,
                          "The schema registry URL '" + c.url +
                              "' is not of the form http(s)://host[:port][/path]; a login goes in "
                              "the user and password fields.",
                          "registry_url_invalid", c.url);
  client.origin_ = (client.https_ ? "https://" : "http://") + authority;
  client.username_ = c.username;
  client.password_ = c.password;
  // A blank location leaves ca_pem_ empty, and send then keeps the HTTP library's default
  // certificates.
  if (c.truststore_location.find_first_not_of(" \t") != std::string::npos) {
    auto pem = read_truststore_pem(c.truststore_location, c.truststore_password);
    if (!pem) return pem.error();
    client.ca_pem_ = std::move(*pem);
  }
  return client;
}

Result<RegistryReply> RegistryClient::send(const std::string& method, const std::string& path,
                                           const std::string& body) const {
  // A new HTTP client for each request: no connection state is shared, so list_subjects can call
  // this from several threads on one RegistryClient.
  httplib::Client http(origin_);
  http.set_connection_timeout(kRegistryConnectSeconds, 0);
  http.set_read_timeout(kRegistryReadSeconds, 0);
  http.set_write_timeout(kRegistryReadSeconds, 0);
  // Names in the path are encoded by the caller; encoding again would turn '%' into '%25'.
  http.set_url_encode(false);
  if (!username_.empty() || !password_.empty()) http.set_basic_auth(username_, password_);
  // The store is rebuilt from the PEM text each time because the HTTP client takes ownership of
  // it.
  if (https_ && !ca_pem_.empty()) http.set_ca_cert_store(store_of(ca_pem_));
  httplib::Headers headers{{"Accept", "application/vnd.schemaregistry.v1+json, application/json"}};
  const std::string target = base_path_ + path;
  const char* type = "application/vnd.schemaregistry.v1+json";
  // The body is sent only with POST and PUT; a method other than POST, PUT or DELETE goes out as
  // GET.
  httplib::Result res = method == "POST"     ? http.Post(target, headers, body, type)
                        : method == "PUT"    ? http.Put(target, headers, body, type)
                        : method == "DELETE" ? http.Delete(target, headers)
                                             : http.Get(target, headers);
  if (!res) {
    std::string why = reason_of(res.error());
    if (https_) {
      // The general reason does not say what was wrong with the certificate, so OpenSSL's own
      // words, such as an expired certificate, are added in brackets.
      auto verify = http.get_openssl_verify_result();
      if (verify != X509_V_OK)
        why += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
    }
    Error e = registry_error(ErrorKind::Unavailable,
                             "The schema registry at " + url_ + " did not answer: " + why + ".",
                             "registry_unreachable", url_);
    e.values.reason = why;
    return e;
  }
  // Handled here so that every caller reports a refused login alike; other statuses, 404 and 500
  // included, are returned as replies for the caller to judge.
  if (res->status == 401 || res->status == 403)
    return registry_error(ErrorKind::Unavailable,
                          "The schema registry at " + url_ + " refused the login (HTTP " +
                              std::to_string(res->status) + ").",
                          "registry_login_refused", url_);
  return RegistryReply{res->status, std::move(res->body)};
}

// A 404 is returned as an answer, since each lookup has its own words for what is missing. Any
// other status outside 2xx, or a successful one without valid JSON, becomes an error.
Result<RegistryClient::Answer> RegistryClient::get(const std::string& path) const {
  auto reply = send("GET", path);
  if (!reply) return reply.error();
  Answer answer;
  answer.status = reply->status;
  answer.body = json::parse(reply->body, nullptr, false);
  if (reply->status != 404 &&
      (reply->status < 200 || reply->status >= 300 || answer.body.is_discarded())) {
    std::string said = answer.body.is_object() && answer.body.contains("message") &&
                               answer.body["message"].is_string()
                           ? answer.body["message"].get<std::string>()
                           : reply->body;
    return registry_error(ErrorKind::Unavailable,
                          "The schema registry at " + url_ + " answered HTTP " +
                              std::to_string(reply->status) + ": " + one_line(said),
                          "registry_failed", url_);
  }
  return answer;
}

// Makes two requests: the schema itself, which must succeed, and then the subjects it is filed
// under. If the second fails, its error is dropped and filed_under stays empty.
Result<RegistrySchema> RegistryClient::schema_by_id(int32_t id) const {
  auto found = get("/schemas/ids/" + std::to_string(id));
  if (!found) return found.error();
  // A successful answer without a schema string is treated like a 404, so the text read below is
  // always a string.
  if (found->status == 404 || !found->body.is_object() || !found->body.contains("schema") ||
      !found->body["schema"].is_string()) {
    Error e =
        registry_error(ErrorKind::NotFound,
                       "The schema registry has no schema with id " + std::to_string(id) + ".",
                       "schema_id_unknown", url_);
    e.values.offset = id;
    return e;
  }
  RegistrySchema schema;
  schema.id = id;
  schema.text = found->body["schema"].get<std::string>();
  schema.type = type_of(found->body);
  schema.references = references_of(found->body);
  // Which subject and version the id is filed under; only for showing, so a registry that
  // cannot say leaves them out.
  auto versions = get("/schemas/ids/" + std::to_string(id) + "/versions");
  if (versions && versions->status == 200 && versions->body.is_array()) {
    for (const json& entry : versions->body) {
      if (!entry.is_object() || !entry.contains("subject") || !entry["subject"].is_string())
        continue;
      SubjectVersion filed{entry["subject"].get<std::string>(), 0};
      if (entry.contains("version") && entry["version"].is_number_integer())
        filed.version = entry["version"].get<int32_t>();
      schema.filed_under.push_back(std::move(filed));
    }
  }
  return schema;
}

// A version of 0 or less asks for the latest. Unlike the lookup by id, the answer must also carry
// an integer id, because the caller does not know it beforehand.
Result<RegistrySchema> RegistryClient::schema_of_subject(const std::string& subject,
                                                         int32_t version) const {
  auto found = get("/subjects/" + path_segment(subject) + "/versions/" +
                   (version > 0 ? std::to_string(version) : "latest"));
  if (!found) return found.error();
  const json& body = found->body;
  if (found->status == 404 || !body.is_object() || !body.contains("schema") ||
      !body["schema"].is_string() || !body.contains("id") || !body["id"].is_number_integer()) {
    Error e =
        registry_error(ErrorKind::NotFound,
                       "The schema registry has no subject '" + subject + "'" +
                           (version > 0 ? " with version " + std::to_string(version) : "") + ".",
                       "subject_not_found", subject);
    if (version > 0) e.values.offset = version;
    return e;
  }
  RegistrySchema schema;
  schema.id = body["id"].get<int32_t>();
  schema.text = body["schema"].get<std::string>();
  schema.type = type_of(body);
  schema.references = references_of(body);
  // Starts from the version asked for and takes the registry's if it gives one: asking for 0 and
  // being answered 5 files it under version 5.
  SubjectVersion filed{subject, version};
  if (body.contains("version") && body["version"].is_number_integer())
    filed.version = body["version"].get<int32_t>();
  schema.filed_under.push_back(std::move(filed));
  return schema;
}

// A URL can answer and still be no registry, for instance an ordinary web server. Requiring status
// 200 and a JSON array tells them apart, and the message names the path tried.
Result<int64_t> RegistryClient::count_subjects() const {
  auto found = get("/subjects");
  if (!found) return found.error();
  if (found->status != 200 || !found->body.is_array())
    return registry_error(ErrorKind::Unavailable,
                          "The address " + url_ +
                              " answered, but not as a schema registry (no subject list at " +
                              base_path_ + "/subjects).",
                          "registry_not_a_registry", url_);
  return int64_t(found->body.size());
}

// The name a/b becomes a%2Fb and stays one path segment, while .. becomes %2E%2E. An empty name
// gives an empty string.
std::string encode_path_segment(const std::string& name) {
  // Dots are left as they are, so a name of dots alone would climb the path.
  if (name.find_first_not_of('.') == std::string::npos) {
    std::string dots;
    for (size_t i = 0; i < name.size(); ++i) dots += "%2E";
    return dots;
  }
  return httplib::detail::encode_query_param(name);
}

}  // namespace ravlin
