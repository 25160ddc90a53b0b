// One destination of log records with its own threshold and its own choice
// of source positions. Its writer hands each record to the sink's queue,
// whose lock keeps the records of one sink from interleaving.
#pragma once

#include <functional>
#include <string_view>

#include "common/errors/errors.h"
#include "common/logger/level.h"

namespace logger {

class Sink {
 public:
  using Writer = std::function<errors::Status(std::string_view record)>;

  Sink(Level threshold, bool add_source, Writer writer)
      : threshold_(threshold), add_source_(add_source), writer_(std::move(writer)) {}

  bool Enabled(Level level) const { return level >= threshold_; }
  bool add_source() const { return add_source_; }

  // Writes one record text. A failure loses the record: logging never
  // reports to its caller, and the other sinks still get the record. Only a
  // fiber's unwinding passes through (common/suspend/unwinding.h).
  void Write(std::string_view record) const;

 private:
  const Level threshold_;
  const bool add_source_;
  const Writer writer_;  // called from any thread at once
};

// A writer that writes each record whole to a file descriptor. A reader
// that went away (EPIPE) is a failed write, not the end of the process.
Sink::Writer FdWriter(int fd);

}  // namespace logger
