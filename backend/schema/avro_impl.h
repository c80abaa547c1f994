#pragma once
// What a parsed Avro schema holds, shared by the Avro reader and writer.
#include <avro.h>

#include "avro_codec.h"
#include "avro_logical.h"

namespace ravlin {

struct AvroSchema::Impl {
  avro_schema_t schema = nullptr;
  avro_value_iface_t* iface = nullptr;
  std::unique_ptr<AvroShapes> shapes;  // none when the schema has no logical types
  ~Impl() {
    if (iface) avro_value_iface_decref(iface);
    if (schema) avro_schema_decref(schema);
  }
};

}  // namespace ravlin
