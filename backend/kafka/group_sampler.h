#pragma once
// Follows the consumer groups and topics the user has looked at: every interval, the committed
// offsets of each followed group and the end offsets of its partitions and of the followed
// topics' partitions are sampled and kept in memory, so that the page can say how each group's
// lag moves (lag_trend.h, lag_history.h) and how fast each topic grows (topic_trend.h), also
// after a reload. The end offsets are asked once a round for groups and topics together.
//
// Contract:
// - Threads: one sampling thread per cluster, started when a group of it is first followed, so
//   that a cluster that stops answering delays only its own samples. view() takes no Kafka
//   call and may be called from any thread.
// - Memory: at most `samples_per_group` samples per group and per topic, `max_groups` groups
//   and `max_partitions` partitions over all followed groups, `max_topics` topics and
//   `max_topic_partitions` partitions over all followed topics; past a limit the least recently
//   viewed group (or topic) is dropped first. Partitions beyond the limit are not sampled.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "admin_calls.h"
#include "client_pool.h"
#include "group_admin.h"
#include "lag_history.h"
#include "lag_trend.h"
#include "topic_trend.h"

namespace ravlin {

struct SamplerLimits {
  Millis interval{5000};
  size_t samples_per_group = 720;  // an hour at the default interval
  size_t max_groups = 200;
  size_t max_partitions = 5000;
  size_t max_topics = 200;
  size_t max_topic_partitions = 2000;
  size_t charted_partitions = 32;  // per-partition lag histories in a group's answer
};

// Rates over 12 intervals, a stall after 6 without a commit, and no rates before 2.
TrendWindows windows_for(Millis interval);

class GroupSampler {
 public:
  explicit GroupSampler(ClientPool& pool, SamplerLimits limits = {});
  ~GroupSampler();
  GroupSampler(const GroupSampler&) = delete;
  GroupSampler& operator=(const GroupSampler&) = delete;

  // Follows `group` of `cluster` from now on (if it was not followed yet; its first sample is
  // taken at once), counts it as just viewed, and answers what its samples say so far.
  GroupTrendAnswer view(const ClusterConnection& cluster, const std::string& group);
  // The same for a topic's produce rate.
  TopicTrendAnswer view_topic(const ClusterConnection& cluster, const std::string& topic);
  // Notes that the group's offsets were just reset, so that its next sample is marked so even
  // when the reset moved them forward. Does nothing for a group not followed.
  void note_reset(const ClusterConnection& cluster, const std::string& group);

 private:
  struct Followed {
    std::string group;
    Clock::time_point viewed;
    std::vector<TopicPartition> partitions;
    std::map<TopicPartition, size_t> index;
    std::deque<GroupSample> samples;
    bool reset_noted = false;
  };
  struct FollowedTopic {
    std::string topic;
    Clock::time_point viewed;
    std::deque<TopicSample> samples;
  };
  struct Cluster {
    ClusterConnection connection;
    std::map<std::string, Followed> groups;
    std::map<std::string, FollowedTopic> topics;
    std::optional<std::string> sample_error;
    bool sample_now = false;
    std::thread thread;
  };

  void sample_loop(Cluster* cluster);
  void sample_round(Cluster& cluster);
  Cluster& cluster_locked(const ClusterConnection& connection);
  void keep_within_limits_locked(const Followed* keep);
  void keep_topics_within_limits_locked(const FollowedTopic* keep);
  size_t followed_partitions_locked() const;
  void note_groups_locked(Cluster& cluster, const GroupFigures& figures,
                          const std::map<TopicPartition, int64_t>& ends, int64_t at);
  void note_topics_locked(Cluster& cluster, const std::map<TopicPartition, int64_t>& ends,
                          const std::map<std::string, int32_t>& partition_counts, int64_t at);

  ClientPool& pool_;
  SamplerLimits limits_;
  TrendWindows windows_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, std::unique_ptr<Cluster>> clusters_;  // by connection_key
};

}  // namespace ravlin
