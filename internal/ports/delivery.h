// The delivery queue as its workers and its producers see it: the table
// delivery, and the sender each kind of message goes out through.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/delivery.h"

namespace delivery {

// A sender's refusal that no later attempt can change (an SMTP 5xx, an HTTP
// 410): the row ends at once instead of waiting for its next attempt.
inline const errors::Kind kPermanent{"permanent refusal"};

// Sends the messages of one kind. Called on a worker thread, several at once.
class Sender {
 public:
  virtual ~Sender() = default;
  // Empty on success; an error carrying kPermanent ends the row, any other
  // is tried again later.
  virtual errors::Status Send(const context::Context& ctx, const models::Delivery& row) const = 0;
};

// What one claim may take.
struct ClaimLimits {
  std::vector<std::string> kinds{};  // only rows these senders can send
  std::uint32_t batch = 1;
  // Claims by every instance over the last minute, at most; 0: no bound.
  std::uint32_t per_minute = 0;
  // Rows of one destination under a live lease, every instance's together.
  std::uint32_t per_destination = 1;
  // Due rows looked at, oldest first, to find the batch among.
  std::uint32_t window = 256;
  std::chrono::milliseconds lease{std::chrono::minutes(5)};
};

class Store {
 public:
  virtual ~Store() = default;
  // Joins the transaction `ctx` carries, so that rows are queued exactly when
  // what they announce commits.
  virtual errors::Status Enqueue(const context::Context& ctx,
                                 const std::vector<models::NewDelivery>& rows) const = 0;
  // Due rows (and rows whose lease lapsed), leased to `owner` and counted as
  // one more attempt. Claims of every instance take their turn, so the limits
  // hold across them.
  virtual errors::Result<std::vector<models::Delivery>> Claim(const context::Context& ctx,
                                                              std::string_view owner,
                                                              const ClaimLimits& limits) const = 0;
  // Lengthens every lease `owner` holds; the number of rows.
  virtual errors::Result<std::int64_t> Renew(const context::Context& ctx, std::string_view owner,
                                             std::chrono::milliseconds lease) const = 0;
  // Each ends `owner`'s lease on row `id`; false when `owner` no longer held
  // it (the lease lapsed and another worker took the row).
  virtual errors::Result<bool> MarkSent(const context::Context& ctx, std::int64_t id,
                                        std::string_view owner) const = 0;
  virtual errors::Result<bool> MarkRetry(const context::Context& ctx, std::int64_t id,
                                         std::string_view owner, std::chrono::milliseconds delay,
                                         std::string_view error) const = 0;
  virtual errors::Result<bool> MarkFailed(const context::Context& ctx, std::int64_t id,
                                          std::string_view owner, std::string_view error) const = 0;
};

}  // namespace delivery

namespace admin {

// The deliveries that failed for good, as the administration shows them.
class FailedDeliveries {
 public:
  virtual ~FailedDeliveries() = default;
  // The newest first, at most `limit`.
  virtual errors::Result<std::vector<models::FailedDelivery>> Failed(const context::Context& ctx,
                                                                     std::uint32_t limit) const = 0;
  // Queues a failed row again as if new (its attempts and age start over);
  // false when `id` is no failed row.
  virtual errors::Result<bool> Resend(const context::Context& ctx, std::int64_t id) const = 0;
};

}  // namespace admin
