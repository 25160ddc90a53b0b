// A database transaction: one connection held from BEGIN to COMMIT or
// ROLLBACK, and the context entry that makes statements join it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/context/context.h"
#include "common/db/pool.h"
#include "common/db/querier.h"

namespace db {

enum class Isolation {
  kDefault,  // the server's default level
  kReadUncommitted,
  kReadCommitted,
  kRepeatableRead,
  kSerializable,
};

struct TxOptions {
  Isolation isolation = Isolation::kDefault;
  bool read_only = false;
};

// "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE" and the like.
std::string BeginStatement(const TxOptions& options);

// Context key of the running transaction; the value is std::shared_ptr<Tx>.
struct TxKey {};

class Tx final : public Querier {
 public:
  // Sends BEGIN on the leased connection.
  static errors::Result<std::shared_ptr<Tx>> Begin(const context::Context& ctx, Lease lease,
                                                   const TxOptions& options);
  // A transaction dropped unfinished is rolled back.
  ~Tx() override;

  errors::Result<std::shared_ptr<const Rows>> Query(const context::Context& ctx,
                                                    std::string_view query,
                                                    const Args& args) const override;
  // Statements without parameters, separated by ";".
  errors::Result<std::shared_ptr<const Rows>> ExecScript(const context::Context& ctx,
                                                         std::string_view script) const;

  // Both end the transaction and give the connection back, also on failure.
  // A COMMIT that the server turns into a rollback (an earlier statement of
  // the transaction failed) is an error. A COMMIT whose connection broke
  // before the answer came is "outcome unknown: ..." with the kind
  // kErrCommitOutcomeUnknown.
  errors::Status Commit(const context::Context& ctx = context::Context::Background());
  errors::Status Rollback(const context::Context& ctx = context::Context::Background());

  class Key {
    friend class Tx;
    Key() = default;
  };
  Tx(Key, Lease lease) : lease_(std::move(lease)) {}

 private:
  errors::Result<std::shared_ptr<const PgRows>> Finish(const context::Context& ctx,
                                                       std::string_view statement);

  mutable std::mutex mu_;  // a transaction runs one statement at a time
  std::optional<Lease> lease_;
};

// The transaction that `ctx` carries under TxKey, or nullptr (also when the
// entry holds anything else).
std::shared_ptr<Tx> TxFromContext(const context::Context& ctx);
// A child of `ctx` whose statements run in `tx`.
context::Context WithTx(const context::Context& ctx, std::shared_ptr<Tx> tx);

}  // namespace db
