#include "search_ops.h"

#include <algorithm>

#include "record_headers.h"

namespace ravlin {
namespace {

std::string_view bytes_of(const void* data, size_t size) {
  return {static_cast<const char*>(data), size};
}

RecordView view_of(const rd_kafka_message_t& m, bool with_headers) {
  RecordView view;
  if (m.key) view.key = bytes_of(m.key, m.key_len);
  if (m.payload) view.value = bytes_of(m.payload, m.len);
  rd_kafka_headers_t* headers = nullptr;
  // Headers are parsed on first access, which costs; only header conditions ask for them.
  if (with_headers && rd_kafka_message_headers(&m, &headers) == RD_KAFKA_RESP_ERR_NO_ERROR &&
      headers) {
    const char* name;
    const void* value;
    size_t size;
    for (size_t i = 0;
         rd_kafka_header_get_all(headers, i, &name, &value, &size) == RD_KAFKA_RESP_ERR_NO_ERROR;
         ++i)
      view.headers.emplace_back(
          name, value ? std::optional<std::string_view>(bytes_of(value, size)) : std::nullopt);
  }
  return view;
}

MessageRecord copy_of(const rd_kafka_message_t& m) {
  RecordView view = view_of(m, /*with_headers=*/false);
  MessageRecord r;
  r.partition = m.partition;
  r.offset = m.offset;
  r.timestamp = rd_kafka_message_timestamp(&m, nullptr);
  if (view.key) r.key = std::string(*view.key);
  if (view.value) r.value = std::string(*view.value);
  r.headers = headers_of(&m);
  return r;
}

Result<std::vector<TopicPartition>> readable_partitions(KafkaClient& admin,
                                                        const std::string& topic,
                                                        const std::optional<int32_t>& partition) {
  auto described = describe_topic_to_read(admin, topic);
  if (!described) return described.error();
  const TopicLayout& layout = *described;
  auto readable = partition ? check_partition(layout, *partition) : check_all_partitions(layout);
  if (!readable) return readable.error();
  std::vector<TopicPartition> partitions;
  for (const auto& p : layout.partitions)
    if (!partition || *partition == p.id) partitions.push_back({topic, p.id});
  return partitions;
}

}  // namespace

Result<ScanPlan> plan_search(KafkaClient& admin, const SearchRequest& request) {
  auto partitions = readable_partitions(admin, request.topic, request.partition);
  if (!partitions) return partitions.error();
  auto earliest = list_offsets(admin, *partitions, kEarliestSpec);
  if (!earliest) return earliest.error();
  auto latest = list_offsets(admin, *partitions, kLatestSpec);
  if (!latest) return latest.error();
  std::map<TopicPartition, int64_t> from_time;
  if (request.start == SearchStart::Timestamp) {
    auto found = list_offsets(admin, *partitions, request.start_value);
    if (!found) return found.error();
    from_time = std::move(*found);
  }

  ScanPlan plan;
  for (const auto& tp : *partitions) {
    int64_t low = (*earliest)[tp];
    int64_t end = (*latest)[tp];
    int64_t start = low;
    switch (request.start) {
      case SearchStart::Earliest: break;
      case SearchStart::Timestamp: {
        int64_t at = from_time[tp];
        start = at < 0 ? end : std::max(low, at);  // -1: no record that recent
        break;
      }
      case SearchStart::Offset: start = std::clamp(request.start_value, low, end); break;
      case SearchStart::LastPerPartition: start = std::max(low, end - request.start_value); break;
    }
    for (const auto& [partition, offset] : request.resume) {
      if (partition != tp.partition) continue;
      if (request.start == SearchStart::LastPerPartition) {
        end = std::clamp(offset, low, end);
        start = std::max(low, end - request.start_value);
      } else {
        start = std::clamp(offset, low, end);
      }
    }
    if (start >= end) continue;
    plan.ranges.push_back({request.topic, tp.partition, start, end, request.per_partition});
    plan.planned +=
        request.per_partition > 0 ? std::min(end - start, request.per_partition) : end - start;
  }
  return plan;
}

Result<ScanPlan> plan_selection(KafkaClient& admin, const std::string& topic,
                                const OffsetSelection& selection) {
  auto partitions = readable_partitions(admin, topic, std::nullopt);
  if (!partitions) return partitions.error();
  for (const auto& [partition, offsets] : selection) {
    bool known = std::any_of(partitions->begin(), partitions->end(),
                             [&](const auto& tp) { return tp.partition == partition; });
    if (!known)
      return coded(
          not_found("Topic '" + topic + "' has no partition " + std::to_string(partition) + "."),
          "partition_not_found", on_partition(topic, partition));
  }
  auto earliest = list_offsets(admin, *partitions, kEarliestSpec);
  if (!earliest) return earliest.error();
  auto latest = list_offsets(admin, *partitions, kLatestSpec);
  if (!latest) return latest.error();
  ScanPlan plan;
  for (const auto& [partition, offsets] : selection) {
    TopicPartition tp{topic, partition};
    // Records removed since they were shown (retention, deleted records) are simply absent.
    int64_t start = std::max((*earliest)[tp], offsets.front());
    int64_t end = std::min((*latest)[tp], offsets.back() + 1);
    if (start >= end) continue;
    plan.ranges.push_back({topic, partition, start, end, 0});
    plan.planned += end - start;
  }
  return plan;
}

Result<ScanPlan> plan_tail(KafkaClient& admin, const TailRequest& request) {
  auto partitions = readable_partitions(admin, request.topic, request.partition);
  if (!partitions) return partitions.error();
  auto latest = list_offsets(admin, *partitions, kLatestSpec);
  if (!latest) return latest.error();
  ScanPlan plan;
  for (const auto& tp : *partitions)
    plan.ranges.push_back({request.topic, tp.partition, (*latest)[tp], kNoEnd, 0});
  return plan;
}

Result<ScanEnd> run_scan(KafkaClient& consumer, const ScanPlan& plan, RecordMatcher& matcher,
                         const ScanLimits& limits, const ScanSink& sink, RecordDecoder* decoder) {
  const auto began = Clock::now();
  const bool with_headers = matcher.needs_headers();
  ScanProgress progress;
  progress.planned = plan.planned;
  ScanEnd end = ScanEnd::End;
  std::atomic<bool> cancel{false};

  ReadControl control;
  control.cancel = &cancel;
  // Progress is also when a page that went away is noticed, so it comes often.
  control.progress_every = Millis(50);
  control.on_progress = [&](const ReadProgress& read) {
    progress.bytes = read.bytes;
    progress.elapsed_ms = std::chrono::duration_cast<Millis>(Clock::now() - began).count();
    if (!sink.on_progress(progress)) {
      end = ScanEnd::Stopped;
      cancel = true;
    }
  };
  auto on_record = [&](const rd_kafka_message_t& m) {
    ++progress.scanned;
    if (limits.only) {
      auto wanted = limits.only->find(m.partition);
      if (wanted == limits.only->end() ||
          !std::binary_search(wanted->second.begin(), wanted->second.end(), m.offset))
        return RecordVerdict::Continue;
    }
    int64_t time = rd_kafka_message_timestamp(&m, nullptr);
    bool in_window = (!limits.from_time || time >= *limits.from_time) &&
                     (!limits.to_time || time <= *limits.to_time);
    if (in_window) {
      RecordView view = view_of(m, with_headers);
      std::optional<Decoding> key_decoding, value_decoding;
      if (decoder) {
        if (view.key) key_decoding = decoder->decode(*view.key, true);
        if (view.value) value_decoding = decoder->decode(*view.value, false);
        if (key_decoding && key_decoding->json) view.key = *key_decoding->json;
        if (value_decoding && value_decoding->json) view.value = *value_decoding->json;
      }
      if (matcher.matches(view)) {
        ++progress.matches;
        MessageRecord match = copy_of(m);
        match.key_decoding = std::move(key_decoding);
        match.value_decoding = std::move(value_decoding);
        if (!sink.on_match(match)) {
          end = ScanEnd::Stopped;
          return RecordVerdict::StopAll;
        }
        if (limits.max_matches > 0 && progress.matches >= limits.max_matches) {
          end = ScanEnd::MatchCap;
          return RecordVerdict::StopAll;
        }
      }
    }
    if (limits.max_scanned && progress.scanned >= *limits.max_scanned) {
      end = ScanEnd::ScanCap;
      return RecordVerdict::StopAll;
    }
    return RecordVerdict::Continue;
  };
  auto outcome = read_ranges(consumer, plan.ranges, control, on_record);
  if (!outcome) return outcome.error();
  return end;
}

}  // namespace ravlin
