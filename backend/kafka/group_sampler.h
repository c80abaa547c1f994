#pragma once
// Follows the consumer groups the user has looked at: every interval, the committed offsets of
// each followed group and the end offsets of its partitions are sampled and kept in memory, so
// that the page can say how each group's lag moves (lag_trend.h), also after a reload.
//
// Contract:
// - Threads: one sampling thread per cluster, started when a group of it is first followed, so
//   that a cluster that stops answering delays only its own samples. view() takes no Kafka
//   call and may be called from any thread.
// - Memory: at most `samples_per_group` samples per group, `max_groups` groups and
//   `max_partitions` partitions over all followed groups; past a limit the least recently
//   viewed group is dropped first. A group's partitions beyond `max_partitions` are not sampled.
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
#include "lag_trend.h"

namespace ravlin {

struct SamplerLimits {
  Millis interval{5000};
  size_t samples_per_group = 720;  // an hour at the default interval
  size_t max_groups = 200;
  size_t max_partitions = 5000;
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

 private:
  struct Followed {
    std::string group;
    Clock::time_point viewed;
    std::vector<TopicPartition> partitions;
    std::map<TopicPartition, size_t> index;
    std::deque<GroupSample> samples;
  };
  struct Cluster {
    ClusterConnection connection;
    std::map<std::string, Followed> groups;
    std::optional<std::string> sample_error;
    bool sample_now = false;
    std::thread thread;
  };

  void sample_loop(Cluster* cluster);
  void sample_round(Cluster& cluster);
  void keep_within_limits_locked(const Followed* keep);
  size_t followed_partitions_locked() const;

  ClientPool& pool_;
  SamplerLimits limits_;
  TrendWindows windows_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, std::unique_ptr<Cluster>> clusters_;  // by connection_key
};

}  // namespace ravlin
