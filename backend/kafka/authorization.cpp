#include "authorization.h"

namespace ravlin {

bool is_authorization_failure(rd_kafka_resp_err_t err) {
  return err == RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED ||
         err == RD_KAFKA_RESP_ERR_GROUP_AUTHORIZATION_FAILED ||
         err == RD_KAFKA_RESP_ERR_CLUSTER_AUTHORIZATION_FAILED ||
         err == RD_KAFKA_RESP_ERR_TRANSACTIONAL_ID_AUTHORIZATION_FAILED;
}

Error authorization_refused(rd_kafka_resp_err_t err, const std::string& subject,
                            ErrorValues values) {
  std::string what = subject;
  if (what.empty()) {
    what = err == RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED     ? "a topic"
           : err == RD_KAFKA_RESP_ERR_GROUP_AUTHORIZATION_FAILED   ? "a consumer group"
           : err == RD_KAFKA_RESP_ERR_CLUSTER_AUTHORIZATION_FAILED ? "the cluster"
                                                                   : "a transactional id";
  }
  const char* code = err == RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED   ? "topic_not_authorized"
                     : err == RD_KAFKA_RESP_ERR_GROUP_AUTHORIZATION_FAILED ? "group_not_authorized"
                     : err == RD_KAFKA_RESP_ERR_CLUSTER_AUTHORIZATION_FAILED
                         ? "cluster_not_authorized"
                         : "not_authorized";
  return coded(forbidden("Kafka refused access to " + what +
                         ": this login is not authorized for it (" + rd_kafka_err2str(err) +
                         "). Ask the cluster's administrator for the ACLs it needs."),
               code, std::move(values));
}

}  // namespace ravlin
