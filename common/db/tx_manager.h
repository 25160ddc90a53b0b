// Runs a unit of work inside a transaction at a chosen isolation level: the
// work receives a context that carries the transaction, so every statement
// it issues through DB joins it; then the transaction is committed, or
// rolled back when the work fails or throws.
#pragma once

#include <functional>
#include <memory>

#include "common/context/context.h"
#include "common/db/db.h"
#include "common/errors/errors.h"

namespace db {

class TxManager {
 public:
  using Work = std::function<errors::Status(const context::Context& ctx)>;

  explicit TxManager(std::shared_ptr<const TxDB> db) : db_(std::move(db)) {}

  // Inside a context that already carries a transaction, all three run the
  // work in it directly: the outermost call owns the transaction.
  errors::Status ReadCommitted(const context::Context& ctx, const Work& work) const;
  errors::Status RepeatableRead(const context::Context& ctx, const Work& work) const;
  // Up to `attempts` transactions, until one succeeds. Only a serialization
  // failure or a deadlock starts another one, and never a COMMIT whose
  // outcome is unknown; any other failure comes back as ReadCommitted would
  // return it. When every attempt lost its race: "serialization error after
  // N attempts: <last failure>". Fewer than 1 attempt runs nothing and
  // returns "serialization error after N attempts" at once. Inside a
  // transaction the work runs once, in it.
  errors::Status Serializable(const context::Context& ctx, int attempts, const Work& work) const;

 private:
  errors::Status Transaction(const context::Context& ctx, Isolation isolation, bool read_only,
                             const Work& work) const;

  std::shared_ptr<const TxDB> db_;
};

std::shared_ptr<TxManager> NewTransactionManager(std::shared_ptr<const TxDB> db);

}  // namespace db
