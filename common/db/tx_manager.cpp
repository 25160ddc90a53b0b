#include "common/db/tx_manager.h"

#include <exception>
#include <optional>
#include <string>

#include "common/suspend/unwinding.h"

namespace db {

errors::Status TxManager::ReadCommitted(const context::Context& ctx, const Work& work) const {
  return Transaction(ctx, Isolation::kReadCommitted, false, work);
}

errors::Status TxManager::RepeatableRead(const context::Context& ctx, const Work& work) const {
  return Transaction(ctx, Isolation::kRepeatableRead, false, work);
}

namespace {

std::string AttemptsUsedUp(int attempts) {
  return "serialization error after " + std::to_string(attempts) + " attempts";
}

// Only the server's verdict that the transaction lost a race is worth another
// run; and never a commit that may have gone through, or the work would be
// stored twice.
bool WorthRetrying(const errors::Error& err) {
  if (errors::Is(err, kErrCommitOutcomeUnknown)) return false;
  return errors::Is(err, kErrSerializationFailure) || errors::Is(err, kErrDeadlockDetected);
}

}  // namespace

errors::Status TxManager::Serializable(const context::Context& ctx, int attempts,
                                       const Work& work) const {
  if (attempts < 1) return errors::Fail(AttemptsUsedUp(attempts));
  // The outer transaction owns any retry: running the work again inside it
  // would repeat its writes in a transaction that has failed already.
  if (TxFromContext(ctx)) return work(ctx);
  errors::Status last;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    last = Transaction(ctx, Isolation::kSerializable, false, work);
    if (last || !WorthRetrying(last.error())) return last;
  }
  return errors::Fail(errors::Wrap(std::move(last.error()), AttemptsUsedUp(attempts)));
}

errors::Status TxManager::Transaction(const context::Context& ctx, Isolation isolation,
                                      bool read_only, const Work& work) const {
  if (TxFromContext(ctx)) return work(ctx);

  auto tx = db_->BeginTx(ctx, TxOptions{isolation, read_only});
  if (!tx) return errors::Fail(errors::Wrap(std::move(tx.error()), "begin transaction"));
  const context::Context tx_ctx = WithTx(ctx, *tx);

  errors::Status result;
  std::optional<std::string> exception;
  try {
    if (auto done = work(tx_ctx); !done) {
      result = errors::Fail(
          errors::Wrap(std::move(done.error()), "failed executing code inside transaction"));
    }
  } catch (const suspend::FiberUnwinding&) {
    throw;  // the fiber is being destroyed: the transaction rolls back as `tx` goes
  } catch (const std::exception& e) {
    exception = e.what();
  } catch (...) {
    exception = "unknown exception";
  }
  if (exception) result = errors::Fail("panic recovered: " + *exception);

  if (!result) {
    if (auto rolled_back = (*tx)->Rollback(); !rolled_back) {
      return errors::Fail(errors::Wrap(std::move(rolled_back.error()), "transaction rollback"));
    }
    return result;
  }
  if (auto committed = (*tx)->Commit(); !committed) {
    return errors::Fail(errors::Wrap(std::move(committed.error()), "transaction commit"));
  }
  return {};
}

std::shared_ptr<TxManager> NewTransactionManager(std::shared_ptr<const TxDB> db) {
  return std::make_shared<TxManager>(std::move(db));
}

}  // namespace db
