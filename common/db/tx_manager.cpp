#include "common/db/tx_manager.h"

#include <exception>
#include <optional>
#include <string>

namespace db {

errors::Status TxManager::ReadCommitted(const context::Context& ctx, const Work& work) const {
  return Transaction(ctx, Isolation::kReadCommitted, false, work);
}

errors::Status TxManager::RepeatableRead(const context::Context& ctx, const Work& work) const {
  return Transaction(ctx, Isolation::kRepeatableRead, false, work);
}

errors::Status TxManager::Serializable(const context::Context& ctx, int attempts,
                                       const Work& work) const {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (Transaction(ctx, Isolation::kSerializable, false, work)) return {};
  }
  return errors::Fail("serialization error after " + std::to_string(attempts) + " attempts");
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
