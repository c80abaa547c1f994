#pragma once
// Errors travel as values, in the backend and the shell alike: every fallible operation returns
// Result<T>, whose error carries a sentence fit to show the user and the kind of failure, which
// the backend's HTTP layer maps to a status. The shell's failures reach the page the same way,
// as a sentence with a code.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace ravlin {

enum class ErrorKind {
  BadRequest,    // the caller sent something malformed or out of range
  NotFound,      // an unknown topic, group or partition
  Unauthorized,  // missing or wrong token
  Refused,       // Kafka refused the change (active group members, ...)
  Unavailable,   // the cluster could not be reached or authentication failed
  Internal,      // anything else
  Forbidden,  // Kafka refused the login the right to a topic, group or the cluster, or the connection is read-only
  Busy,  // too much work of one kind is in flight (calls to one cluster, scans); try again later
};

// What a failure names, for a sentence in the user's language; empty members name nothing.
struct ErrorValues {
  std::string topic;
  std::string group;
  // The bootstrap servers of the cluster concerned.
  std::string broker;
  std::optional<int32_t> partition;
  std::optional<int64_t> offset;
  // What the desktop shell's failures name: the command called and its argument, a file or
  // folder, and the system's own account of what went wrong (in the system's words).
  std::string command;
  std::string argument;
  std::string path;
  std::string reason;
};

inline ErrorValues on_broker(std::string broker) {
  ErrorValues v;
  v.broker = std::move(broker);
  return v;
}
inline ErrorValues on_topic(std::string topic) {
  ErrorValues v;
  v.topic = std::move(topic);
  return v;
}
inline ErrorValues on_group(std::string group) {
  ErrorValues v;
  v.group = std::move(group);
  return v;
}
inline ErrorValues on_partition(std::string topic, int32_t partition,
                                std::optional<int64_t> offset = std::nullopt) {
  ErrorValues v;
  v.topic = std::move(topic);
  v.partition = partition;
  v.offset = offset;
  return v;
}

struct Error {
  ErrorKind kind = ErrorKind::Internal;
  std::string message;
  // A passing state, such as a group coordinator that is still loading: asking again soon may work.
  bool transient = false;
  // A stable name of the failure ("topic_not_found") that callers may rely on, with the values
  // its sentence names; `message` stays the English sentence. Empty: the kind names it.
  std::string code{};
  ErrorValues values{};
};

inline Error bad_request(std::string m) { return {ErrorKind::BadRequest, std::move(m)}; }
inline Error not_found(std::string m) { return {ErrorKind::NotFound, std::move(m)}; }
inline Error refused(std::string m) { return {ErrorKind::Refused, std::move(m)}; }
inline Error unavailable(std::string m) { return {ErrorKind::Unavailable, std::move(m)}; }
inline Error internal_error(std::string m) { return {ErrorKind::Internal, std::move(m)}; }
inline Error forbidden(std::string m) { return {ErrorKind::Forbidden, std::move(m)}; }
inline Error busy(std::string m) { return {ErrorKind::Busy, std::move(m)}; }
// A failure no caller tells apart by kind: only its text matters.
inline Error fail(std::string m) { return {ErrorKind::Internal, std::move(m)}; }

// The same error, named by `code` with the values its sentence names.
inline Error coded(Error error, std::string code, ErrorValues values = {}) {
  error.code = std::move(code);
  error.values = std::move(values);
  return error;
}

inline Error topic_not_found(const std::string& topic) {
  return coded(not_found("Topic '" + topic + "' does not exist."), "topic_not_found",
               on_topic(topic));
}

inline Error group_not_found(const std::string& group) {
  return coded(not_found("Consumer group '" + group + "' does not exist."), "group_not_found",
               on_group(group));
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// For operations whose success carries nothing.
struct Done {};

}  // namespace ravlin
