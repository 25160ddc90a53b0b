// Runs the administration's units of work in read-committed transactions
// over the pool, so that the repositories' statements inside them join.
#pragma once

#include <memory>

#include "common/db/db.h"
#include "common/db/tx_manager.h"
#include "internal/ports/admin.h"

namespace repositories {

class TransactionManager final : public admin::TransactionManager {
 public:
  explicit TransactionManager(std::shared_ptr<const db::TxDB> pool) : tm_(std::move(pool)) {}

  errors::Status ReadCommitted(const context::Context& ctx, const Work& work) const override {
    return tm_.ReadCommitted(ctx, work);
  }

 private:
  const db::TxManager tm_;
};

}  // namespace repositories
