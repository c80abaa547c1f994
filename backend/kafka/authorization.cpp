/*
 * Recognises the codes by which Kafka refuses a login for lack of rights, and turns such a code
 * into a Forbidden error with a code of its own and a readable sentence. Callers test a code with
 * the first function before passing it to the second, whose switch takes whatever it does not name
 * for a transactional id.
 */
#include "authorization.h"

namespace ravlin {

bool is_authorization_failure(rd_kafka_resp_err_t err) {
  return err == RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED ||
         err == RD_KAFKA_RESP_ERR_GROUP_AUTHORIZATION_FAILED ||
         err == RD_KAFKA_RESP_ERR_CLUSTER_AUTHORIZATION_FAILED ||
         err == RD_KAFKA_RESP_ERR_TRANSACTIONAL_ID_AUTHORIZATION_FAILED;
}

Error authorization_refused(rd_kafka_resp_err_t err, const ErrorValues& about,
                            const std::string& action) {
  std::string what;
  const char* code = "not_authorized";
  ErrorValues named;
  switch (err) {
    case RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED:
      code = "topic_not_authorized";
      what = about.topic.empty() ? "a topic" : "topic '" + about.topic + "'";
      named.topic = about.topic;
      break;
    case RD_KAFKA_RESP_ERR_GROUP_AUTHORIZATION_FAILED:
      code = "group_not_authorized";
      what = about.group.empty() ? "a consumer group" : "consumer group '" + about.group + "'";
      named.group = about.group;
      break;
    case RD_KAFKA_RESP_ERR_CLUSTER_AUTHORIZATION_FAILED:
      code = "cluster_not_authorized";
      what = "the cluster";
      break;
    // Keeps the general code not_authorized and leaves the error's values empty.
    default: what = "a transactional id"; break;
  }
  std::string kafka = rd_kafka_err2str(err);
  std::string sentence;
  // The refused thing is added only if the action does not name it already: "delete topic
  // 'orders'" contains "topic 'orders'", so the short sentence is enough.
  if (action.empty())
    sentence = "Kafka refused access to " + what + ": this login is not authorized for it (" +
               kafka + ").";
  else if (action.find(what) != std::string::npos)
    sentence = "Kafka does not allow this login to " + action + " (" + kafka + ").";
  else
    sentence = "Kafka does not allow this login to " + action + ": it is not authorized for " +
               what + " (" + kafka + ").";
  return coded(forbidden(sentence + " Ask the cluster's administrator for the ACLs it needs."),
               code, std::move(named));
}

}  // namespace ravlin
