#!/usr/bin/env python3
"""Writes Avro records in the registry's wire format with an independent client, for the
backend's schema tests, and prints what each record must decode to.

    avro_producer.py <scenario> <bootstrap> <registry-url> <topic> [--register-only]
    avro_producer.py read <bootstrap> <registry-url> <topic>

With --register-only the scenario's schemas are registered and nothing is written: a registry
that was started again, empty, beside a topic that kept its records learns their schemas anew.
The second form reads the topic's values back with the client's AvroDeserializer and prints each
in Avro's JSON encoding, to check what another writer put there.

The topic is made with one partition when it does not exist. The records go to partition 0 of
the topic in order, their values serialized by the client's
AvroSerializer (which registers the schema under "<topic>-value"). Standard output carries one
JSON line per record: the value in Avro's JSON encoding, written by fastavro from the same
schema, which is what a decoder that follows the Avro format gives.
"""
import io
import json
import sys

import fastavro
from confluent_kafka import Consumer, Producer, TopicPartition
from confluent_kafka.admin import AdminClient, NewTopic
from confluent_kafka.schema_registry import Schema, SchemaRegistryClient
from confluent_kafka.schema_registry.avro import AvroDeserializer, AvroSerializer
from confluent_kafka.serialization import MessageField, SerializationContext

# The client waits for ever by default; a request the registry never answers (seen on a busy
# machine) then hangs the test. With a bound, the client gives up on it and asks again.
REGISTRY_TIMEOUT_SECONDS = 15

EVERY_TYPE = {
    "type": "record",
    "name": "Order",
    "fields": [
        {"name": "id", "type": "long"},
        {"name": "count", "type": "int"},
        {"name": "paid", "type": "boolean"},
        {"name": "price", "type": "double"},
        {"name": "weight", "type": "float"},
        {"name": "sku", "type": "string"},
        {"name": "note", "type": ["null", "string"], "default": None},
        {"name": "status", "type": {"type": "enum", "name": "Status", "symbols": ["NEW", "PAID", "SENT"]}},
        {"name": "digest", "type": {"type": "fixed", "name": "Digest", "size": 4}},
        {"name": "raw", "type": "bytes"},
        {"name": "tags", "type": {"type": "array", "items": "string"}},
        {"name": "attributes", "type": {"type": "map", "values": "int"}},
        {"name": "customer", "type": {"type": "record", "name": "Customer", "fields": [
            {"name": "name", "type": "string"},
            {"name": "vip", "type": "boolean"},
        ]}},
        {"name": "nothing", "type": "null"},
    ],
}


def every_type_records():
    return [
        {"id": 9007199254740993, "count": -7, "paid": True, "price": 12.25, "weight": 1.5,
         "sku": "SKU-\u00e9\u4e2d", "note": "fragile", "status": "PAID",
         "digest": b"\x00\x01\xfe\xff", "raw": b"\x00bytes\x80", "tags": ["a", "b"],
         "attributes": {"x": 1, "y": -2}, "customer": {"name": "Ada", "vip": True},
         "nothing": None},
        {"id": 2, "count": 0, "paid": False, "price": -0.5, "weight": 0.0, "sku": "",
         "note": None, "status": "NEW", "digest": b"abcd", "raw": b"", "tags": [],
         "attributes": {}, "customer": {"name": "Bo \"quoted\"\n", "vip": False},
         "nothing": None},
    ]


USER_V1 = {"type": "record", "name": "User", "fields": [
    {"name": "name", "type": "string"},
]}
USER_V2 = {"type": "record", "name": "User", "fields": [
    {"name": "name", "type": "string"},
    {"name": "age", "type": "int", "default": 0},
]}

DEMO_ORDER = {"type": "record", "name": "Order", "namespace": "demo.shop", "fields": [
    {"name": "id", "type": "string"},
    {"name": "customer", "type": "string"},
    {"name": "amount", "type": "double"},
    {"name": "currency", "type": {"type": "enum", "name": "Currency", "symbols": ["EUR", "USD", "CNY"]}},
    {"name": "items", "type": {"type": "array", "items": "string"}},
    {"name": "express", "type": "boolean"},
    {"name": "note", "type": ["null", "string"], "default": None},
]}


def demo_orders():
    customers = ["Ada", "Bo", "Chen", "Dita", "Emil", "Farah"]
    products = ["lamp", "kettle", "chair", "desk", "mug"]
    return [{"id": f"order-{4700 + n}", "customer": customers[n % len(customers)],
             "amount": round(9.5 + (n * 7.25) % 120, 2), "currency": ["EUR", "USD", "CNY"][n % 3],
             "items": products[: 1 + n % len(products)], "express": n % 4 == 0,
             "note": "leave at the door" if n % 5 == 0 else None}
            for n in range(60)]


LOGICAL = {"type": "record", "name": "Payment", "fields": [
    {"name": "at", "type": {"type": "long", "logicalType": "timestamp-millis"}},
    {"name": "at_micros", "type": {"type": "long", "logicalType": "timestamp-micros"}},
    {"name": "day", "type": {"type": "int", "logicalType": "date"}},
    {"name": "time", "type": {"type": "int", "logicalType": "time-millis"}},
    {"name": "amount", "type": {"type": "bytes", "logicalType": "decimal", "precision": 9, "scale": 2}},
    {"name": "id", "type": {"type": "string", "logicalType": "uuid"}},
    {"name": "refund", "type": ["null", {"type": "long", "logicalType": "timestamp-millis"}]},
]}


def logical_records():
    import datetime
    import decimal
    import uuid
    utc = datetime.timezone.utc
    return [
        {"at": datetime.datetime(2024, 3, 1, 12, 30, 45, 250000, tzinfo=utc),
         "at_micros": datetime.datetime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=utc),
         "day": datetime.date(2024, 2, 29), "time": datetime.time(23, 59, 58, 7000),
         "amount": decimal.Decimal("-1234.05"),
         "id": uuid.UUID("123e4567-e89b-12d3-a456-426614174000"),
         "refund": datetime.datetime(2024, 3, 2, 0, 0, tzinfo=utc)},
    ]


SCENARIOS = {
    # What the demo broker's orders.avro topic holds.
    "demo": [(DEMO_ORDER, demo_orders())],
    # Logical types; each line printed is Avro's own JSON encoding of the values underneath.
    "logical-types": [(LOGICAL, logical_records())],
    # One schema, every kind of Avro type.
    "every-type": [(EVERY_TYPE, every_type_records())],
    # Two versions of one subject in one topic: records of each are read with their own schema.
    "evolution": [
        (USER_V1, [{"name": "first"}]),
        (USER_V2, [{"name": "second", "age": 42}]),
        (USER_V1, [{"name": "third"}]),
    ],
}


def avro_json(schema, record):
    out = io.StringIO()
    fastavro.json_writer(out, fastavro.parse_schema(schema), [record])
    return json.loads(out.getvalue())


def read_back(bootstrap, registry, topic):
    client = SchemaRegistryClient({"url": registry, "timeout": REGISTRY_TIMEOUT_SECONDS})
    deserializer = AvroDeserializer(client)
    consumer = Consumer({"bootstrap.servers": bootstrap, "group.id": "avro-read-back",
                         "enable.auto.commit": False})
    _, high = consumer.get_watermark_offsets(TopicPartition(topic, 0), timeout=30)
    consumer.assign([TopicPartition(topic, 0, 0)])
    context = SerializationContext(topic, MessageField.VALUE)
    read = 0
    while read < high:
        message = consumer.poll(30)
        if message is None:
            sys.exit("no record within 30 s")
        if message.error():
            continue
        read += 1
        schema_id = int.from_bytes(message.value()[1:5], "big")
        schema = json.loads(client.get_schema(schema_id).schema_str)
        print(json.dumps(avro_json(schema, deserializer(message.value(), context))))
    consumer.close()


def main():
    scenario, bootstrap, registry, topic = sys.argv[1:5]
    if scenario == "read":
        return read_back(bootstrap, registry, topic)
    if "--register-only" in sys.argv[5:]:
        client = SchemaRegistryClient({"url": registry, "timeout": REGISTRY_TIMEOUT_SECONDS})
        for schema, _ in SCENARIOS[scenario]:
            client.register_schema(f"{topic}-value", Schema(json.dumps(schema), "AVRO"))
        return
    admin = AdminClient({"bootstrap.servers": bootstrap})
    if topic not in admin.list_topics(timeout=30).topics:
        admin.create_topics([NewTopic(topic, 1, 1)])[topic].result(30)
    client = SchemaRegistryClient({"url": registry, "timeout": REGISTRY_TIMEOUT_SECONDS})
    producer = Producer({"bootstrap.servers": bootstrap})
    context = SerializationContext(topic, MessageField.VALUE)
    for schema, records in SCENARIOS[scenario]:
        serializer = AvroSerializer(client, json.dumps(schema))
        for record in records:
            producer.produce(topic, value=serializer(record, context), partition=0)
            producer.flush(30)
            print(json.dumps(avro_json(schema, record)))


if __name__ == "__main__":
    main()
