/*
 * Runs a transaction on one leased connection. Begin sends BEGIN and hands the lease to a new Tx,
 * Query and ExecScript use it, and Commit, Rollback and the destructor all end it through Finish.
 * An empty lease_ is the mark of a finished transaction: any later statement, commit or rollback
 * gets kErrTxDone. These calls share one mutex, so a statement cannot overlap the end of the
 * transaction.
 */
#include "common/db/tx.h"

#include <any>

namespace db {

namespace {

errors::Error TxDone() {
  return errors::Error("transaction has already been committed or rolled back")
      .WithKind(kErrTxDone);
}

// Empty for kDefault, which makes BeginStatement leave the level out and the server use its own.
std::string_view LevelName(Isolation isolation) {
  switch (isolation) {
    case Isolation::kReadUncommitted:
      return "READ UNCOMMITTED";
    case Isolation::kReadCommitted:
      return "READ COMMITTED";
    case Isolation::kRepeatableRead:
      return "REPEATABLE READ";
    case Isolation::kSerializable:
      return "SERIALIZABLE";
    case Isolation::kDefault:
      break;
  }
  return {};
}

}  // namespace

std::string BeginStatement(const TxOptions& options) {
  std::string statement = "BEGIN";
  if (const auto level = LevelName(options.isolation); !level.empty()) {
    statement.append(" ISOLATION LEVEL ").append(level);
  }
  // The access mode is always spelled out: default options give "BEGIN READ WRITE", and a
  // serializable read-only transaction gives "BEGIN ISOLATION LEVEL SERIALIZABLE READ ONLY".
  statement.append(options.read_only ? " READ ONLY" : " READ WRITE");
  return statement;
}

errors::Result<std::shared_ptr<Tx>> Tx::Begin(const context::Context& ctx, Lease lease,
                                              const TxOptions& options) {
  auto begun = lease->ExecuteScript(ctx, BeginStatement(options));
  if (!begun) return errors::Fail(std::move(begun.error()));
  return std::make_shared<Tx>(Key(), std::move(lease));
}

Tx::~Tx() {
  if (lease_) {
    // No caller's context is at hand here, so the rollback runs under the background one. A
    // destructor cannot return the result, so it is dropped.
    auto ignored = Finish(context::Context::Background(), "ROLLBACK");
    (void)ignored;
  }
}

errors::Result<std::shared_ptr<const Rows>> Tx::Query(const context::Context& ctx,
                                                      std::string_view query,
                                                      const Args& args) const {
  std::lock_guard lock(mu_);
  if (!lease_) return errors::Fail(TxDone());
  auto rows = (*lease_)->Execute(ctx, query, args);
  if (!rows) return errors::Fail(std::move(rows.error()));
  return std::shared_ptr<const Rows>(std::move(*rows));
}

errors::Result<std::shared_ptr<const Rows>> Tx::ExecScript(const context::Context& ctx,
                                                           std::string_view script) const {
  std::lock_guard lock(mu_);
  if (!lease_) return errors::Fail(TxDone());
  auto rows = (*lease_)->ExecuteScript(ctx, script);
  if (!rows) return errors::Fail(std::move(rows.error()));
  return std::shared_ptr<const Rows>(std::move(*rows));
}

errors::Result<std::shared_ptr<const PgRows>> Tx::Finish(const context::Context& ctx,
                                                         std::string_view statement) {
  std::lock_guard lock(mu_);
  if (!lease_) return errors::Fail(TxDone());
  // The lease ends with this call whatever happens; a connection left
  // inside the transaction is closed by the pool rather than reused.
  const Lease lease = std::move(*lease_);
  // Moving out of the optional's value leaves the optional engaged, so only this reset makes later
  // calls see the transaction as ended. It comes before the statement is sent, so a failed COMMIT
  // cannot be tried again.
  lease_.reset();
  return lease->ExecuteScript(ctx, statement);
}

errors::Status Tx::Commit(const context::Context& ctx) {
  auto done = Finish(ctx, "COMMIT");
  // Only a broken connection leaves the outcome open. Other failures are passed on below with the
  // kind they already carry.
  if (!done && errors::Is(done.error(), kErrBadConn)) {
    return errors::Fail(errors::Wrap(std::move(done.error()), "outcome unknown")
                            .WithKind(kErrCommitOutcomeUnknown));
  }
  if (!done) return errors::Fail(std::move(done.error()));
  // PostgreSQL answers COMMIT in a failed transaction without an error, but with the command tag
  // ROLLBACK. Without this check, lost work would be reported as stored.
  if ((*done)->CommandTag() == "ROLLBACK") {
    return errors::Fail(
        std::string("the transaction was aborted by an earlier error and has been rolled back"));
  }
  return {};
}

errors::Status Tx::Rollback(const context::Context& ctx) {
  auto done = Finish(ctx, "ROLLBACK");
  if (!done) return errors::Fail(std::move(done.error()));
  return {};
}

std::shared_ptr<Tx> TxFromContext(const context::Context& ctx) {
  const std::any* entry = ctx.Value<TxKey>();
  if (entry == nullptr) return nullptr;
  // Given a pointer, any_cast returns nullptr on a type mismatch instead of throwing.
  if (const auto* tx = std::any_cast<std::shared_ptr<Tx>>(entry)) return *tx;
  return nullptr;
}

context::Context WithTx(const context::Context& ctx, std::shared_ptr<Tx> tx) {
  return ctx.WithValue<TxKey>(std::move(tx));
}

}  // namespace db
