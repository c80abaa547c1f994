#pragma once
// JSON Lines written into a chunked HTTP answer while the work that makes them runs.
//
// Lines are gathered and sent together (at most every 50 ms, or sooner when many are waiting),
// so that a fast scan does not write one chunk per match. A write that fails, or a client that
// closed its connection, makes every later call answer false, so the work can stop.
#include <httplib.h>

#include <string>

#include "kafka/kafka_client.h"
#include "wire/wire_json.h"

namespace ravlin {

class LineStream {
 public:
  explicit LineStream(httplib::DataSink& sink) : sink_(sink) {}
  ~LineStream() { flush(); }

  bool send(const Json& line);
  // Sends what is waiting and checks that the client is still there.
  bool flush();
  bool open() const { return open_; }

 private:
  httplib::DataSink& sink_;
  std::string pending_;
  Clock::time_point last_flush_{};
  bool open_ = true;
};

}  // namespace ravlin
