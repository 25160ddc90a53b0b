// The database handle: the connection pool behind the statement operations,
// which run in the transaction the caller's context carries, if any, and on
// the pool otherwise. NewDB opens it from a Config.
#pragma once

#include <memory>
#include <string_view>

#include "common/context/context.h"
#include "common/db/config.h"
#include "common/db/pool.h"
#include "common/db/querier.h"
#include "common/db/tx.h"
#include "common/errors/errors.h"

namespace db {

// What the transaction manager needs of a database.
class TxDB {
 public:
  virtual ~TxDB() = default;
  virtual errors::Result<std::shared_ptr<Tx>> BeginTx(const context::Context& ctx,
                                                      const TxOptions& options) const = 0;
};

class DB final : public Querier, public TxDB {
 public:
  class Key {
    friend errors::Result<std::shared_ptr<DB>> NewDB(const Config& config);
    friend class DB;
    Key() = default;
  };
  DB(Key, std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

  // Statement routing: the context's transaction, else any pool connection.
  errors::Result<std::shared_ptr<const Rows>> Query(const context::Context& ctx,
                                                    std::string_view query,
                                                    const Args& args) const override;
  // Statements without parameters separated by ";" (a schema file), routed
  // like the others; without a transaction they run as one implicit one.
  errors::Result<std::shared_ptr<const Rows>> ExecScript(const context::Context& ctx,
                                                         std::string_view script) const;

  // Always on the pool, whatever the context carries.
  errors::Result<std::shared_ptr<Tx>> BeginTx(const context::Context& ctx,
                                              const TxOptions& options) const override;

  // Makes or checks a connection, with no time limit beyond the connect
  // timeout.
  errors::Status Ping() const;
  errors::Status Close() const;

  PoolStats Stats() const { return pool_->Stats(); }
  // See Pool::SetStatementTimeout and Pool::SetOutageReport.
  void SetStatementTimeout(std::chrono::nanoseconds timeout) const {
    pool_->SetStatementTimeout(timeout);
  }
  void SetOutageReport(OutageReport report) const { pool_->SetOutageReport(std::move(report)); }

 private:
  std::shared_ptr<Pool> pool_;
};

// Sets the pool limits that `config` holds: counts above 0, lifetimes that
// are present (a present lifetime of 0 or less means no limit).
void ApplyPoolLimits(Pool& pool, const Config& config);

// Checks the settings ("empty username", "empty password", "empty database
// name"), fills the defaults and gives what opens connections of the
// driver ("open DB connection error: %w"); nothing is connected yet.
errors::Result<Pool::Connector> OpenConnector(const Config& config);

// Checks the settings ("empty username", "empty password", "empty database
// name"), fills the defaults, opens the pool for the driver ("open DB
// connection error: %w"), applies the limits and checks that the server
// answers ("DB ping error: %w").
errors::Result<std::shared_ptr<DB>> NewDB(const Config& config);

}  // namespace db
