/*
 * Writes and deletes single-topic records through the admin client. Both operations first fetch
 * the topic's layout and check the partition asked for, so a wrong name or number is answered
 * before anything is sent. Deleting then goes through three steps: compare with the end offset,
 * ask Kafka to delete, and poll until the earliest offset shows it.
 */
#include "message_ops.h"

#include <thread>

#include "record_headers.h"

namespace ravlin {

Result<ProducedRecord> produce_message(KafkaClient& admin, const ProduceRequest& request) {
  // Checked first: librdkafka would otherwise hold a record for an unknown topic until it times out.
  auto layout = describe_topic_layout(admin, request.topic);
  if (!layout) return layout.error();
  if (request.partition) {
    auto exists = check_partition(*layout, *request.partition);
    if (!exists) return exists.error();
  }
  // Without a partition the choice is left to the partitioner. A missing key or value is passed as
  // a null pointer, which keeps it distinct from an empty one.
  return admin.produce_and_wait(request.topic, request.partition.value_or(RD_KAFKA_PARTITION_UA),
                                request.key ? &*request.key : nullptr,
                                request.value ? &*request.value : nullptr,
                                make_headers(request.headers));
}

Result<Done> delete_records(KafkaClient& admin, const DeleteRecordsRequest& request) {
  auto layout = describe_topic_layout(admin, request.topic);
  if (!layout) return layout.error();
  auto exists = check_partition(*layout, request.partition);
  if (!exists) return exists.error();
  TopicPartition tp{request.topic, request.partition};
  auto latest = list_offsets(admin, {tp}, kLatestSpec);
  if (!latest) return latest.error();
  int64_t end = (*latest)[tp];
  // The end offset is the one the next record will get: with an end of 42, offset 41 is accepted
  // and 42 refused.
  if (request.offset >= end)
    return bad_request(
        "Offset " + std::to_string(request.offset) + " is past the last record of partition " +
        std::to_string(request.partition) + " (its end offset is " + std::to_string(end) + ").");

  auto list = make_partition_list(1);
  // Kafka deletes the records before the given offset, while the request names the last one to go:
  // 41 is sent as 42.
  rd_kafka_topic_partition_list_add(list.get(), request.topic.c_str(), request.partition)->offset =
      request.offset + 1;
  using DeleteRecordsPtr =
      std::unique_ptr<rd_kafka_DeleteRecords_t, Deleter<rd_kafka_DeleteRecords_destroy>>;
  DeleteRecordsPtr del(rd_kafka_DeleteRecords_new(list.get()));
  rd_kafka_DeleteRecords_t* dels[] = {del.get()};
  auto call = start_admin_call(admin, RD_KAFKA_ADMIN_OP_DELETERECORDS);
  rd_kafka_DeleteRecords(admin.handle(), dels, 1, call.options.get(), call.queue.get());
  auto event = finish_admin_call(admin, call, "Deleting records", on_topic(request.topic));
  if (!event) return event.error();
  // The offsets belong to the event, so it must outlive the loop below.
  const auto* offsets =
      rd_kafka_DeleteRecords_result_offsets(rd_kafka_event_DeleteRecords_result(event->get()));
  // The call can succeed as a whole while a partition carries its own error.
  for (int i = 0; offsets && i < offsets->cnt; ++i) {
    rd_kafka_resp_err_t err = offsets->elems[i].err;
    if (is_authorization_failure(err))
      return authorization_refused(err, on_topic(request.topic),
                                   "delete records of topic '" + request.topic + "'");
    if (err)
      return refused("Kafka refused to delete the records: " + std::string(rd_kafka_err2str(err)));
  }

  // The leader has moved its low watermark; wait until a read sees it too.
  auto deadline = Clock::now() + Millis(5000);
  // The deadline is tested after a read, so at least one read is made. Running out of time reports
  // an error although the deletion itself was accepted.
  while (true) {
    auto earliest = list_offsets(admin, {tp}, kEarliestSpec);
    if (!earliest) return earliest.error();
    if ((*earliest)[tp] > request.offset) return Done{};
    if (Clock::now() >= deadline)
      return internal_error(
          "Kafka accepted the deletion but the partition's earliest offset has not moved yet.");
    std::this_thread::sleep_for(Millis(50));
  }
}

}  // namespace ravlin
