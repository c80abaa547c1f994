/*
 * Follows the consumer groups and topics that callers view, and keeps a short history of their
 * offsets for judging trends. A view registers its subject, wakes the cluster's thread if it is
 * new, and answers from the samples held so far without asking Kafka itself. Each cluster has one
 * thread, which reads offsets without the lock and then records them under it. One mutex guards
 * the clusters and their histories, and methods ending in "_locked" expect it to be held. Limits
 * on groups, topics and partitions are met by dropping what was viewed longest ago.
 */
#include "group_sampler.h"

#include <set>
#include <utility>

#include "group_admin.h"

namespace ravlin {
namespace {

// Samples are stamped with this clock. Its values mean something only relative to each other, so
// the views convert them before handing them out.
int64_t steady_ms() {
  return std::chrono::duration_cast<Millis>(Clock::now().time_since_epoch()).count();
}

int64_t wall_ms() {
  return std::chrono::duration_cast<Millis>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct EndOffsets {
  std::map<TopicPartition, int64_t> ends;
  std::map<std::string, int32_t> partition_counts;  // of the topics that exist now
};

// One read of the end offsets of the followed groups' partitions and of every partition of the
// followed topics that can be asked now (deleted topics and partitions without a leader are
// left out).
Result<EndOffsets> end_offsets(KafkaClient& admin, const std::set<TopicPartition>& partitions,
                               const std::set<std::string>& whole_topics) {
  // Topics of followed groups and topics followed for themselves are described together, so a
  // topic in both sets is asked once.
  std::set<std::string> topics = whole_topics;
  for (const auto& tp : partitions) topics.insert(tp.topic);
  EndOffsets out;
  if (topics.empty()) return out;
  auto layouts = describe_topics(admin, std::vector<std::string>(topics.begin(), topics.end()),
                                 MissingTopics::Skip);
  if (!layouts) return layouts.error();
  // Counted from the layout, so a partition without a leader still has its place in the count
  // although it gets no end offset.
  for (const auto& layout : *layouts)
    out.partition_counts[layout.name] = int32_t(layout.partitions.size());
  std::vector<TopicPartition> led;
  // If a group committed only to partition 0 of a topic with three, only partition 0 is asked,
  // unless the topic itself is followed.
  for (const auto& tp : led_partitions(*layouts))
    if (partitions.count(tp) || whole_topics.count(tp.topic)) led.push_back(tp);
  if (led.empty()) return out;
  auto latest = list_offsets(admin, led, kLatestSpec);
  if (!latest) return latest.error();
  out.ends = std::move(*latest);
  return out;
}

}  // namespace

// The windows scale with the sampling interval, so they span the same number of samples at any
// setting. An interval of 10 seconds gives a rate window of 120, a stall time of 60 and a least
// span of 20 seconds.
TrendWindows windows_for(Millis interval) {
  int64_t step = interval.count();
  return {.rate_window_ms = 12 * step, .stall_after_ms = 6 * step, .min_span_ms = 2 * step};
}

GroupSampler::GroupSampler(ClientPool& pool, SamplerLimits limits)
    : pool_(pool), limits_(limits), windows_(windows_for(limits.interval)) {}

// The flag is set under the lock so that a thread about to wait cannot miss it. The lock is
// released before joining, because the threads need it to leave their loop. A round in progress is
// waited for.
GroupSampler::~GroupSampler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& [_, cluster] : clusters_)
    if (cluster->thread.joinable()) cluster->thread.join();
}

// The first use of a connection starts its thread, which then blocks on the mutex until the caller
// lets go. The thread keeps a plain pointer, which stays valid because the cluster is held through
// a unique_ptr.
GroupSampler::Cluster& GroupSampler::cluster_locked(const ClusterConnection& connection) {
  auto& cluster = clusters_[connection_key(connection)];
  if (!cluster) {
    cluster = std::make_unique<Cluster>();
    cluster->connection = connection;
    cluster->thread = std::thread([this, c = cluster.get()] { sample_loop(c); });
  }
  return *cluster;
}

// Only leaves a mark on a group already followed; the next sample taken of it carries the mark.
void GroupSampler::note_reset(const ClusterConnection& connection, const std::string& group) {
  std::lock_guard lock(mutex_);
  auto cluster = clusters_.find(connection_key(connection));
  if (cluster == clusters_.end()) return;
  auto followed = cluster->second->groups.find(group);
  if (followed != cluster->second->groups.end()) followed->second.reset_noted = true;
}

GroupTrendAnswer GroupSampler::view(const ClusterConnection& connection, const std::string& group) {
  std::unique_lock lock(mutex_);
  Cluster* cluster = &cluster_locked(connection);
  auto [entry, added] = cluster->groups.try_emplace(group);
  Followed& followed = entry->second;
  // The entry keeps its own key because eviction finds entries by pointer and needs the name to
  // erase them.
  followed.group = group;
  followed.viewed = Clock::now();
  // A new group has no samples yet, so its first answer has an empty history, and the thread is
  // woken instead of waiting out the interval. The condition is shared by the clusters' threads;
  // those without work go back to waiting.
  if (added) {
    cluster->sample_now = true;
    wake_.notify_all();
  }
  // Passing this entry protects it from eviction, since the reference is used below.
  keep_within_limits_locked(&followed);

  GroupTrendAnswer answer;
  answer.group = group;
  answer.trend = assess_trend(followed.samples, windows_);
  for (const auto& tp : followed.partitions) answer.partitions.emplace_back(tp.topic, tp.partition);
  // The difference between the two clocks now turns sample times into wall time. If steady reads
  // 5000 and wall 905000, a sample at 4000 is shown at 904000.
  int64_t to_wall = wall_ms() - steady_ms();
  for (const auto& s : followed.samples) {
    GroupTrendAnswer::Point point{s.at_ms + to_wall, 0, s.members};
    // Partitions with an unknown offset add nothing, so a point's lag covers only what was known
    // at that time.
    for (const auto& p : s.partitions)
      if (p.committed != kUnknownOffset && p.end != kUnknownOffset)
        point.lag += std::max<int64_t>(0, p.end - p.committed);
    answer.history.push_back(point);
  }
  answer.lag_history = lag_history(followed.samples, limits_.charted_partitions);
  answer.interval_ms = limits_.interval.count();
  answer.sample_error = cluster->sample_error;
  return answer;
}

TopicTrendAnswer GroupSampler::view_topic(const ClusterConnection& connection,
                                          const std::string& topic) {
  std::unique_lock lock(mutex_);
  Cluster& cluster = cluster_locked(connection);
  auto [entry, added] = cluster.topics.try_emplace(topic);
  FollowedTopic& followed = entry->second;
  followed.topic = topic;
  followed.viewed = Clock::now();
  if (added) {
    cluster.sample_now = true;
    wake_.notify_all();
  }
  // As in view, the entry being answered must survive the eviction.
  keep_topics_within_limits_locked(&followed);

  TopicTrendAnswer answer;
  answer.topic = topic;
  answer.trend = assess_topic(followed.samples, windows_.rate_window_ms);
  int64_t to_wall = wall_ms() - steady_ms();
  for (const auto& s : followed.samples) answer.at_ms.push_back(s.at_ms + to_wall);
  if (!followed.samples.empty()) answer.ends = followed.samples.back().ends;
  answer.interval_ms = limits_.interval.count();
  answer.sample_error = cluster.sample_error;
  return answer;
}

void GroupSampler::sample_loop(Cluster* cluster) {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, limits_.interval, [&] { return stopping_ || cluster->sample_now; });
    if (stopping_) return;
    // Cleared before the round starts, so a subject added while Kafka is being asked sets it again
    // and gets another round at once.
    cluster->sample_now = false;
    if (cluster->groups.empty() && cluster->topics.empty()) continue;
    lock.unlock();
    sample_round(*cluster);
    lock.lock();
  }
}

// Runs without the lock while it asks Kafka; takes it to note what it found.
void GroupSampler::sample_round(Cluster& cluster) {
  // The names are copied so that views can add or evict entries during the Kafka calls. What was
  // evicted meanwhile is simply not found when the results are noted.
  std::vector<std::string> names;
  std::set<std::string> topics;
  ClusterConnection connection;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, _] : cluster.groups) names.push_back(name);
    for (const auto& [name, _] : cluster.topics) topics.insert(name);
    connection = cluster.connection;
  }
  auto admin = pool_.admin(connection);
  if (!admin) {
    std::lock_guard lock(mutex_);
    cluster.sample_error = admin.error().message;
    return;
  }
  GroupFigures figures;
  if (!names.empty()) figures = read_group_figures(**admin, names);
  std::set<TopicPartition> partitions;
  for (const auto& [_, offsets] : figures.committed)
    for (const auto& [tp, __] : offsets) partitions.insert(tp);
  auto ends = end_offsets(**admin, partitions, topics);
  if ((*admin)->broken()) pool_.discard(connection, *admin);
  // Taken once after the reads, so the samples of a round share one time.
  int64_t at = steady_ms();

  std::lock_guard lock(mutex_);
  cluster.sample_error.reset();
  // Without end offsets nothing is recorded for this round; the earlier samples stay and the error
  // is shown beside them.
  if (!ends) {
    cluster.sample_error = ends.error().message;
    return;
  }
  if (figures.committed.empty() && !names.empty())
    cluster.sample_error = "The committed offsets of the followed groups could not be read.";
  note_groups_locked(cluster, figures, ends->ends, at);
  note_topics_locked(cluster, ends->ends, ends->partition_counts, at);
  // Recording may have added partitions to a group, so the limits are applied again, this time
  // with no entry protected.
  keep_within_limits_locked(nullptr);
  keep_topics_within_limits_locked(nullptr);
}

// Gives each partition of a group a fixed slot in the order it was first seen, so the same
// position means the same partition in successive samples. Slots are only appended, so older
// samples may be shorter than newer ones.
void GroupSampler::note_groups_locked(Cluster& cluster, const GroupFigures& figures,
                                      const std::map<TopicPartition, int64_t>& ends, int64_t at) {
  size_t room = limits_.max_partitions;
  for (auto& [name, followed] : cluster.groups) {
    auto committed = figures.committed.find(name);
    if (committed == figures.committed.end()) continue;  // not answered this round
    GroupSample sample;
    sample.at_ms = at;
    auto members = figures.members.find(name);
    sample.members = members == figures.members.end() ? -1 : members->second;
    if (auto digest = figures.member_digests.find(name); digest != figures.member_digests.end())
      sample.member_digest = digest->second;
    // Taken and cleared only when a sample is really made. A group skipped above keeps its mark
    // for a later round.
    sample.reset_noted = std::exchange(followed.reset_noted, false);
    for (const auto& [tp, offset] : committed->second) {
      if (!followed.index.count(tp)) {
        // This caps a single group; the total over all groups is enforced afterwards by eviction.
        if (followed.partitions.size() >= room) continue;
        followed.index[tp] = followed.partitions.size();
        followed.partitions.push_back(tp);
      }
    }
    sample.partitions.resize(followed.partitions.size());
    for (const auto& [tp, offset] : committed->second) {
      auto at_index = followed.index.find(tp);
      if (at_index == followed.index.end()) continue;
      auto end = ends.find(tp);
      sample.partitions[at_index->second] = {offset,
                                             end == ends.end() ? kUnknownOffset : end->second};
    }
    followed.samples.push_back(std::move(sample));
    while (followed.samples.size() > limits_.samples_per_group) followed.samples.pop_front();
  }
}

void GroupSampler::note_topics_locked(Cluster& cluster,
                                      const std::map<TopicPartition, int64_t>& ends,
                                      const std::map<std::string, int32_t>& partition_counts,
                                      int64_t at) {
  // The bound is over every cluster's topics: what the others' latest samples hold is taken.
  size_t room = limits_.max_topic_partitions;
  for (const auto& [_, other] : clusters_) {
    if (other.get() == &cluster) continue;
    // The minimum keeps the unsigned room from wrapping below zero.
    for (const auto& [__, followed] : other->topics)
      if (!followed.samples.empty()) room -= std::min(room, followed.samples.back().ends.size());
  }
  for (auto& [name, followed] : cluster.topics) {
    auto count = partition_counts.find(name);
    if (count == partition_counts.end()) continue;  // deleted, or not answered this round
    // Topics share the room in loop order. With 300 left, topics of 200 and 150 partitions get 200
    // and 100, and the second is recorded only for its first 100 partitions.
    size_t partitions = std::min<size_t>(size_t(count->second), room);
    room -= partitions;
    TopicSample sample{at, std::vector<int64_t>(partitions, kUnknownOffset)};
    // A partition without an answer keeps kUnknownOffset, so positions still match partition
    // numbers.
    for (size_t p = 0; p < partitions; ++p)
      if (auto end = ends.find({name, int32_t(p)}); end != ends.end()) sample.ends[p] = end->second;
    followed.samples.push_back(std::move(sample));
    while (followed.samples.size() > limits_.samples_per_group) followed.samples.pop_front();
  }
}

// Drops the least recently viewed topic across all clusters until the count fits. It stops early
// if only the protected entry is left.
void GroupSampler::keep_topics_within_limits_locked(const FollowedTopic* keep) {
  while (true) {
    size_t topics = 0;
    for (const auto& [_, cluster] : clusters_) topics += cluster->topics.size();
    if (topics <= limits_.max_topics) return;
    Cluster* oldest_cluster = nullptr;
    const FollowedTopic* oldest = nullptr;
    for (auto& [_, cluster] : clusters_)
      for (const auto& [__, followed] : cluster->topics)
        if (&followed != keep && (!oldest || followed.viewed < oldest->viewed)) {
          oldest = &followed;
          oldest_cluster = cluster.get();
        }
    if (!oldest) return;
    oldest_cluster->topics.erase(oldest->topic);
  }
}

size_t GroupSampler::followed_partitions_locked() const {
  size_t total = 0;
  for (const auto& [_, cluster] : clusters_)
    for (const auto& [__, followed] : cluster->groups) total += followed.partitions.size();
  return total;
}

// Works as for topics but with two limits, and counts again after each eviction because one
// dropped group can free many partitions. A protected group may remain even if it alone exceeds a
// limit.
void GroupSampler::keep_within_limits_locked(const Followed* keep) {
  while (true) {
    size_t groups = 0;
    for (const auto& [_, cluster] : clusters_) groups += cluster->groups.size();
    if (groups <= limits_.max_groups && followed_partitions_locked() <= limits_.max_partitions)
      return;
    Cluster* oldest_cluster = nullptr;
    const Followed* oldest = nullptr;
    for (auto& [_, cluster] : clusters_)
      for (const auto& [__, followed] : cluster->groups)
        if (&followed != keep && (!oldest || followed.viewed < oldest->viewed)) {
          oldest = &followed;
          oldest_cluster = cluster.get();
        }
    if (!oldest) return;
    oldest_cluster->groups.erase(oldest->group);
  }
}

}  // namespace ravlin
