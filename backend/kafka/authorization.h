#pragma once
// Kafka's refusals for lack of rights, told apart from other failures by their error codes
// wherever an operation reads one.
#include <string>

#include "handles.h"
#include "result.h"

namespace ravlin {

// Kafka's answers for a login that lacks the right to a topic, a group, the cluster or a
// transactional id.
bool is_authorization_failure(rd_kafka_resp_err_t err);

// A Forbidden error for Kafka's refusal `err`, coded by what Kafka refused
// (topic_not_authorized, group_not_authorized, cluster_not_authorized) and naming it: the topic
// or group of `about` that the code concerns, which the error's values carry. `action` says what
// the login asked for ("delete topic 'orders'"); empty where the refusal is of access as such.
Error authorization_refused(rd_kafka_resp_err_t err, const ErrorValues& about = {},
                            const std::string& action = "");

}  // namespace ravlin
