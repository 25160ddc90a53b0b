#include "common/db/db.h"

#include "common/db/driver.h"

namespace db {

errors::Result<std::shared_ptr<const Rows>> DB::Query(const context::Context& ctx,
                                                      std::string_view query,
                                                      const Args& args) const {
  if (const auto tx = TxFromContext(ctx)) return tx->Query(ctx, query, args);
  auto lease = pool_->Acquire(ctx);
  if (!lease) return errors::Fail(std::move(lease.error()));
  auto rows = (*lease)->Execute(lease->Bound(ctx), query, args);
  if (!rows) return errors::Fail(std::move(rows.error()));
  return std::shared_ptr<const Rows>(std::move(*rows));
}

errors::Result<std::shared_ptr<const Rows>> DB::ExecScript(const context::Context& ctx,
                                                           std::string_view script) const {
  if (const auto tx = TxFromContext(ctx)) return tx->ExecScript(ctx, script);
  auto lease = pool_->Acquire(ctx);
  if (!lease) return errors::Fail(std::move(lease.error()));
  auto rows = (*lease)->ExecuteScript(lease->Bound(ctx), script);
  if (!rows) return errors::Fail(std::move(rows.error()));
  return std::shared_ptr<const Rows>(std::move(*rows));
}

errors::Result<std::shared_ptr<Tx>> DB::BeginTx(const context::Context& ctx,
                                                const TxOptions& options) const {
  auto lease = pool_->Acquire(ctx);
  if (!lease) return errors::Fail(std::move(lease.error()));
  const context::Context bound = lease->Bound(ctx);
  return Tx::Begin(bound, std::move(*lease), options);
}

errors::Status DB::Ping() const {
  const auto ctx = context::Context::Background();
  auto lease = pool_->Acquire(ctx);
  if (!lease) return errors::Fail(std::move(lease.error()));
  // An empty statement: one round trip, nothing run.
  auto answered = (*lease)->ExecuteScript(ctx, "");
  if (!answered) return errors::Fail(std::move(answered.error()));
  return {};
}

errors::Status DB::Close() const {
  pool_->Close();
  return {};
}

// A count of 0 or less leaves the pool's own setting alone, while a lifetime of 0 that is present
// is passed on and lifts the limit.
void ApplyPoolLimits(Pool& pool, const Config& config) {
  if (config.max_open_conns() > 0) pool.SetMaxOpenConns(config.max_open_conns());
  if (config.max_idle_conns() > 0) pool.SetMaxIdleConns(config.max_idle_conns());
  if (config.max_open_conn_lifetime()) pool.SetConnMaxLifetime(*config.max_open_conn_lifetime());
  if (config.max_idle_conn_lifetime()) pool.SetConnMaxIdleTime(*config.max_idle_conn_lifetime());
}

errors::Result<Pool::Connector> OpenConnector(const Config& config) {
  if (config.username().empty()) return errors::Fail(std::string("empty username"));
  if (config.password().empty()) return errors::Fail(std::string("empty password"));
  if (config.dbname().empty()) return errors::Fail(std::string("empty database name"));
  // Defaults come after the checks, so none can stand in for an empty username, password or
  // database name.
  const Config settings = WithDefaults(config);
  auto connector = OpenDriver(settings.driver(), ConnectionString(settings));
  if (!connector)
    return errors::Fail(errors::Wrap(std::move(connector.error()), "open DB connection error"));
  return std::move(*connector);
}

errors::Result<std::shared_ptr<DB>> NewDB(const Config& config) {
  auto connector = OpenConnector(config);
  if (!connector) return errors::Fail(std::move(connector.error()));
  auto pool = Pool::Create(std::move(*connector));
  // Limits go in before the ping, which makes the first connection. The defaults are filled again
  // because OpenConnector returns only the connector.
  ApplyPoolLimits(*pool, WithDefaults(config));
  auto db = std::make_shared<DB>(DB::Key(), std::move(pool));
  if (auto pinged = db->Ping(); !pinged) {
    return errors::Fail(errors::Wrap(std::move(pinged.error()), "DB ping error"));
  }
  return db;
}

}  // namespace db
