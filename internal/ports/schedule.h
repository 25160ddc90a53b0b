// What the publication timer reads: when the next article that waits for
// its time is due.
#pragma once

#include <chrono>
#include <optional>

#include "common/context/context.h"
#include "common/errors/errors.h"

namespace schedule {

class ArticleTimes {
 public:
  virtual ~ArticleTimes() = default;
  // The earliest publish time still to come of an active article; none when
  // no active article waits.
  virtual errors::Result<std::optional<std::chrono::system_clock::time_point>> GetNextPublishTime(
      const context::Context& ctx) const = 0;
};

}  // namespace schedule
