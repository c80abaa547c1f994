#pragma once
// Kafka's refusals for lack of rights, told apart from other failures wherever an operation
// reads an error code.
#include <string>

#include "handles.h"
#include "result.h"

namespace ravlin {

// Kafka's answers for a login that lacks the right to a topic, a group, the cluster or a
// transactional id.
bool is_authorization_failure(rd_kafka_resp_err_t err);
// A Forbidden error naming what was refused, as "the topic 'orders'"; without a subject the
// kind of resource is taken from the code.
// `values` names the topic or group for the code the error carries.
Error authorization_refused(rd_kafka_resp_err_t err, const std::string& subject = "",
                            ErrorValues values = {});

}  // namespace ravlin
