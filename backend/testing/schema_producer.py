#!/usr/bin/env python3
"""Writes Protobuf and JSON Schema records in the registry's wire format with an independent
client, for the backend's schema tests, and prints what each record must decode to.

    schema_producer.py <scenario> <bootstrap> <registry-url> <topic>

The records go to partition 0 of the topic in order. Protobuf values are serialized by the
client's ProtobufSerializer (which registers the schema under "<topic>-value" as a Base64 file
descriptor and its import under a subject of its own) or, for the "proto-text" scenario, framed
by hand after registering the schema as .proto text, as other producers do. Standard output
carries one JSON line per record: the value as the Protobuf library's own JSON printer writes
it (field names as in the schema, fields at zero included), or the JSON record itself.
"""
import json
import struct
import sys

from google.protobuf import descriptor_pb2, descriptor_pool, json_format, message_factory, text_format
from google.protobuf import timestamp_pb2, wrappers_pb2  # noqa: F401 (their files join the pool)
from confluent_kafka import Producer
from confluent_kafka.schema_registry import Schema, SchemaRegistryClient
from confluent_kafka.schema_registry.json_schema import JSONSerializer
from confluent_kafka.schema_registry.protobuf import ProtobufSerializer
from confluent_kafka.serialization import MessageField, SerializationContext

# The client waits for ever by default; a request the registry never answers (seen on a busy
# machine) then hangs the test. With a bound, the client gives up on it and asks again.
REGISTRY_TIMEOUT_SECONDS = 15

COMMON_PROTO = """
syntax = "proto3";
package shop;
message Money { string currency = 1; int64 units = 2; }
"""

COMMON = """
name: "shop/common.proto" package: "shop" syntax: "proto3"
message_type { name: "Money"
  field { name: "currency" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING }
  field { name: "units" number: 2 label: LABEL_OPTIONAL type: TYPE_INT64 } }
"""

# Audit is the first message, so an Order is named by index [1] and its Line by [1, 0].
ORDERS = """
name: "shop/orders.proto" package: "shop" syntax: "proto3"
dependency: "shop/common.proto"
dependency: "google/protobuf/timestamp.proto"
dependency: "google/protobuf/wrappers.proto"
message_type { name: "Audit" field { name: "by" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING } }
message_type { name: "Order"
  field { name: "id" number: 1 label: LABEL_OPTIONAL type: TYPE_INT64 }
  field { name: "sku" number: 2 label: LABEL_OPTIONAL type: TYPE_STRING }
  field { name: "tags" number: 3 label: LABEL_REPEATED type: TYPE_STRING }
  field { name: "counts" number: 4 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: ".shop.Order.CountsEntry" }
  field { name: "card" number: 5 label: LABEL_OPTIONAL type: TYPE_STRING oneof_index: 0 }
  field { name: "iban" number: 6 label: LABEL_OPTIONAL type: TYPE_STRING oneof_index: 0 }
  field { name: "total" number: 7 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".shop.Money" }
  field { name: "placed" number: 8 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".google.protobuf.Timestamp" }
  field { name: "retries" number: 9 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".google.protobuf.Int32Value" }
  field { name: "status" number: 10 label: LABEL_OPTIONAL type: TYPE_ENUM type_name: ".shop.Order.Status" }
  field { name: "lines" number: 11 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: ".shop.Order.Line" }
  field { name: "raw" number: 12 label: LABEL_OPTIONAL type: TYPE_BYTES }
  field { name: "price" number: 13 label: LABEL_OPTIONAL type: TYPE_DOUBLE }
  field { name: "paid" number: 14 label: LABEL_OPTIONAL type: TYPE_BOOL }
  nested_type { name: "Line"
    field { name: "item" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING }
    field { name: "qty" number: 2 label: LABEL_OPTIONAL type: TYPE_UINT32 } }
  nested_type { name: "CountsEntry" options { map_entry: true }
    field { name: "key" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING }
    field { name: "value" number: 2 label: LABEL_OPTIONAL type: TYPE_INT32 } }
  enum_type { name: "Status" value { name: "NEW" number: 0 } value { name: "PAID" number: 1 } }
  oneof_decl { name: "payment" } }
"""

# The same Order in .proto text, as a user registers it by hand.
ORDERS_PROTO = """
syntax = "proto3";
package shop;
import "shop/common.proto";
import "google/protobuf/timestamp.proto";
import "google/protobuf/wrappers.proto";

message Audit { string by = 1; }
message Order {
  message Line { string item = 1; uint32 qty = 2; }
  enum Status { NEW = 0; PAID = 1; }
  int64 id = 1;
  string sku = 2;
  repeated string tags = 3;
  map<string, int32> counts = 4;
  oneof payment { string card = 5; string iban = 6; }
  Money total = 7;
  google.protobuf.Timestamp placed = 8;
  google.protobuf.Int32Value retries = 9;
  Status status = 10;
  repeated Line lines = 11;
  bytes raw = 12;
  double price = 13;
  bool paid = 14;
}
"""


def message_classes():
    pool = descriptor_pool.Default()
    for text in (COMMON, ORDERS):
        pool.Add(text_format.Parse(text, descriptor_pb2.FileDescriptorProto()))
    return {name: message_factory.GetMessageClass(pool.FindMessageTypeByName("shop." + name))
            for name in ("Audit", "Order", "Order.Line")}


def orders(classes):
    Order, Line, Audit = classes["Order"], classes["Order.Line"], classes["Audit"]
    full = Order(id=9007199254740993, sku="SKU-\u00e9\u4e2d", tags=["a", "b"], card="4111",
                 raw=b"\x00\xff", price=12.25, paid=True, status=1)
    full.counts["x"] = 3
    full.total.currency = "EUR"
    full.total.units = 42
    full.placed.FromJsonString("2024-03-01T12:30:45.250Z")
    full.retries.value = 2
    full.lines.add(item="pen", qty=2)
    # Fields at zero, an empty list and the other branch of the oneof.
    sparse = Order(iban="DE00")
    return [full, sparse, Line(item="nested", qty=7), Audit(by="clerk")]


def printed(message):
    return json_format.MessageToDict(message, preserving_proto_field_name=True,
                                     always_print_fields_with_no_presence=True)


def produce_protobuf(client, producer, topic):
    context = SerializationContext(topic, MessageField.VALUE)
    for message in orders(message_classes()):
        serializer = ProtobufSerializer(type(message), client, {"use.deprecated.format": False})
        producer.produce(topic, value=serializer(message, context), partition=0)
        print(json.dumps(printed(message)))


def produce_proto_text(client, producer, topic):
    from confluent_kafka.schema_registry import SchemaReference
    client.register_schema("shop-common-text", Schema(COMMON_PROTO, "PROTOBUF"))
    reference = SchemaReference("shop/common.proto", "shop-common-text", 1)
    schema_id = client.register_schema(topic + "-value",
                                       Schema(ORDERS_PROTO, "PROTOBUF", [reference]))
    classes = message_classes()
    Order, Line = classes["Order"], classes["Order.Line"]
    order = Order(id=5, sku="text", counts={"y": 1})
    order.total.units = 7
    # A count and each index as zigzag varints: [1, 0] is 4 2 0, [1] is 2 2.
    framed = [(b"\x04\x02\x00", Line(item="by index", qty=1)), (b"\x02\x02", order)]
    for indexes, message in framed:
        body = message.SerializeToString()
        producer.produce(topic, value=b"\x00" + struct.pack(">I", schema_id) + indexes + body,
                         partition=0)
        print(json.dumps(printed(message)))


PRODUCT = {
    "$schema": "http://json-schema.org/draft-07/schema#",
    "title": "Product",
    "type": "object",
    "properties": {"name": {"type": "string"}, "price": {"type": "number"},
                   "tags": {"type": "array", "items": {"type": "string"}}},
    "required": ["name"],
}


def produce_json(client, producer, topic):
    serializer = JSONSerializer(json.dumps(PRODUCT), client)
    context = SerializationContext(topic, MessageField.VALUE)
    for record in [{"name": "lamp", "price": 19.5, "tags": ["home"]}, {"name": "\u706f"}]:
        producer.produce(topic, value=serializer(record, context), partition=0)
        print(json.dumps(record))


SCENARIOS = {"protobuf": produce_protobuf, "proto-text": produce_proto_text, "json": produce_json}


def main():
    scenario, bootstrap, registry, topic = sys.argv[1:5]
    client = SchemaRegistryClient({"url": registry, "timeout": REGISTRY_TIMEOUT_SECONDS})
    producer = Producer({"bootstrap.servers": bootstrap})
    SCENARIOS[scenario](client, producer, topic)
    producer.flush(30)


if __name__ == "__main__":
    main()
