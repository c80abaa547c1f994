#pragma once
// Turns a cluster connection into librdkafka settings: the security protocol's members, the
// certificate stores read into PEM, and the timeouts that keep an unreachable cluster from
// holding a request for long.
#include "handles.h"
#include "records.h"
#include "result.h"

namespace ravlin {

enum class ClientRole {
  Admin,     // admin calls and producing, shared by concurrent requests
  Consumer,  // reads of one message query at a time
};

Result<ConfPtr> make_client_conf(const ClusterConnection& connection, ClientRole role);

}  // namespace ravlin
