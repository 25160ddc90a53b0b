// Reads and writes the table delivery: the durable queue of messages that
// every instance's workers claim, send and mark.
#pragma once

#include <memory>

#include "common/db/db.h"
#include "common/db/tx_manager.h"
#include "internal/ports/delivery.h"
#include "internal/repositories/db.h"

namespace repositories {

class DeliveryRepository final : public delivery::Store, public admin::FailedDeliveries {
 public:
  DeliveryRepository(std::shared_ptr<const DB> db, std::shared_ptr<const db::TxDB> pool);

  errors::Status Enqueue(const context::Context& ctx,
                         const std::vector<models::NewDelivery>& rows) const override;
  errors::Result<std::vector<models::Delivery>> Claim(
      const context::Context& ctx, std::string_view owner,
      const delivery::ClaimLimits& limits) const override;
  errors::Result<std::int64_t> Renew(const context::Context& ctx, std::string_view owner,
                                     std::chrono::milliseconds lease) const override;
  errors::Result<bool> MarkSent(const context::Context& ctx, std::int64_t id,
                                std::string_view owner) const override;
  errors::Result<bool> MarkRetry(const context::Context& ctx, std::int64_t id,
                                 std::string_view owner, std::chrono::milliseconds delay,
                                 std::string_view error) const override;
  errors::Result<bool> MarkFailed(const context::Context& ctx, std::int64_t id,
                                  std::string_view owner, std::string_view error) const override;
  errors::Result<std::vector<models::FailedDelivery>> Failed(const context::Context& ctx,
                                                             std::uint32_t limit) const override;
  errors::Result<bool> Resend(const context::Context& ctx, std::int64_t id) const override;

 private:
  std::shared_ptr<const DB> db_;
  const db::TxManager tm_;
};

// `pool` runs the claims' transactions; `db` every other statement.
std::shared_ptr<DeliveryRepository> InitDeliveryRepository(std::shared_ptr<const DB> db,
                                                           std::shared_ptr<const db::TxDB> pool);

}  // namespace repositories
