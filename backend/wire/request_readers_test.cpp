// Malformed requests are refused by the readers with a BadRequest that names the member at
// fault; none of this needs a broker.
#include <gtest/gtest.h>

#include <functional>

#include "admin_json.h"
#include "wire_json.h"

namespace ravlin {
namespace {

// A complete plaintext connection. The cases build on it so that the member under test is the only
// thing wrong with the body.
Json connection() {
  return {{"bootstrapServers", "h:1"},   {"securityProtocol", "PLAINTEXT"},
          {"saslMechanism", "PLAIN"},    {"saslUsername", ""},
          {"saslPassword", ""},          {"sslTruststoreLocation", ""},
          {"sslTruststorePassword", ""}, {"sslKeystoreLocation", ""},
          {"sslKeystorePassword", ""}};
}

// A body of a `cluster` member and the given members.
Json with_cluster(Json members) {
  // The parameter is a copy, so the caller's value is untouched. `with_cluster({})` passes a null
  // value, which the JSON library turns into an object on this assignment.
  members["cluster"] = connection();
  return members;
}

// The readers return different Result types, which could not share one table. This wraps each into
// the same signature: the error when the body is refused, nothing when it is accepted.
template <class Read>
std::function<std::optional<Error>(const Json&)> refusal_of(Read read) {
  return [read](const Json& body) -> std::optional<Error> {
    auto result = read(body);
    if (result) return std::nullopt;
    return result.error();
  };
}

// Each row pairs a reader with a body it must refuse and a word its message must contain. That
// word is usually the member's name, but for the unknown search operator it is the offending
// value, "resembles".
TEST(RequestReaders, RefuseMalformedBodiesNamingTheMember) {
  Json no_bootstrap = connection();
  no_bootstrap.erase("bootstrapServers");
  struct Case {
    const char* what;
    std::function<std::optional<Error>(const Json&)> read;
    Json body;
    const char* named;  // a word the error names
  } cases[] = {
      {"connection without servers", refusal_of(read_cluster_connection), no_bootstrap,
       "bootstrapServers"},
      {"connection not an object", refusal_of(read_cluster_connection), Json::array(), ""},
      {"no cluster member", refusal_of(read_cluster_member), Json{{"topic", "t"}}, "cluster"},
      {"query without topic", refusal_of(read_message_query), with_cluster({{"limit", 10}}),
       "topic"},
      {"query limit a text", refusal_of(read_message_query),
       with_cluster({{"topic", "t"}, {"position", "earliest"}, {"limit", "ten"}}), "limit"},
      {"query base64Only a text", refusal_of(read_message_query),
       with_cluster({{"topic", "t"}, {"position", "earliest"}, {"base64Only", "yes"}}),
       "base64Only"},
      {"produce to a negative partition", refusal_of(read_produce_request),
       with_cluster({{"topic", "t"}, {"partition", -2}, {"value", "v"}}), "partition"},
      {"delete without offset", refusal_of(read_delete_request),
       with_cluster({{"topic", "t"}, {"partition", 0}}), "offset"},
      {"reset with an unknown strategy", refusal_of(read_reset_request),
       with_cluster({{"group", "g"}, {"strategy", "sideways"}}), "strategy"},
      {"search with an unknown operator", refusal_of(read_search_request),
       with_cluster({{"topic", "t"},
                     {"conditions", {{{"field", "value"}, {"op", "resembles"}, {"text", "x"}}}}}),
       "resembles"},
      {"tail without topic", refusal_of(read_tail_request), with_cluster({}), "topic"},
      {"export without folder", refusal_of(read_export_request),
       with_cluster({{"topic", "t"}, {"format", "jsonl"}}), "folder"},
      {"topic of no partitions", refusal_of(read_new_topic_request),
       with_cluster({{"topic", "t"}, {"partitions", 0}, {"replicationFactor", 1}}), "partitions"},
      {"partition count a text", refusal_of(read_add_partitions_request),
       with_cluster({{"topic", "t"}, {"partitions", "many"}}), "partitions"},
      {"config changes not a list", refusal_of(read_alter_configs_request),
       with_cluster({{"topic", "t"}, {"changes", "all"}}), "changes"},
  };
  for (const auto& c : cases) {
    auto refusal = c.read(c.body);
    // Fatal, since the lines below dereference `refusal`. The other two checks are not, so a wrong
    // kind or wording in one row still lets the remaining rows run.
    ASSERT_TRUE(refusal.has_value()) << c.what << " was accepted";
    EXPECT_EQ(refusal->kind, ErrorKind::BadRequest) << c.what;
    EXPECT_NE(refusal->message.find(c.named), std::string::npos)
        << c.what << ": " << refusal->message;
  }
}

TEST(RequestReaders, BodiesThatAreNotJsonOrTooDeepAreRefused) {
  // One level more than the limit, with every bracket closed, so the text is well-formed JSON and
  // depth is the only reason to refuse it.
  std::string deep(kMaxBodyDepth + 1, '[');
  deep += std::string(kMaxBodyDepth + 1, ']');
  // In order: an object cut short, text that is no JSON, the nesting built above, and a number
  // beyond the range of a double, which ends near 1.8e308.
  for (const std::string& text : {std::string("{\"a\":"), std::string("not json"), deep,
                                  std::string("{\"offset\": 1e400}")}) {
    auto body = parse_body(text);
    // Only the first 20 characters are printed, which keeps the long run of brackets out of the
    // failure message.
    ASSERT_FALSE(body.ok()) << text.substr(0, 20);
    EXPECT_EQ(body.error().kind, ErrorKind::BadRequest);
    EXPECT_FALSE(body.error().message.empty());
  }
  // The largest 64-bit signed offset must still pass, so the refusal of huge numbers may not reach
  // valid offsets. Only acceptance is checked, not the parsed value.
  EXPECT_TRUE(parse_body(R"({"offset": 9223372036854775807})").ok());
}

}  // namespace
}  // namespace ravlin
