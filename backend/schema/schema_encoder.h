#pragma once
// Producing with a schema: the key or value a user typed as JSON, checked against the subject's
// schema and written in the registry's wire format (byte 0, the schema id, the body), before
// anything reaches Kafka.
#include "kafka/records.h"
#include "result.h"

namespace ravlin {

// Replaces each key and value the request writes with a schema by its framed bytes. Fails with
// nothing changed: BadRequest when the connection has no registry or the JSON does not fit
// (coded "schema_mismatch", naming the field and the reason), NotFound naming a subject or
// version the registry does not know, Unavailable when the registry does not answer.
Result<ProduceRequest> with_schema_bytes(ProduceRequest request);

}  // namespace ravlin
