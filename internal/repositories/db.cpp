#include "internal/repositories/db.h"

namespace repositories {

namespace {

class PoolDB final : public DB {
 public:
  explicit PoolDB(std::shared_ptr<const db::DB> pool) : pool_(std::move(pool)) {}

  errors::Status SelectContext(const context::Context& ctx, db::Destination& dest,
                               std::string_view query, const db::Args& args) const override {
    return pool_->Fill(ctx, dest, query, args);
  }
  errors::Status GetContext(const context::Context& ctx, db::Destination& dest,
                            std::string_view query, const db::Args& args) const override {
    return pool_->Fill(ctx, dest, query, args);
  }
  errors::Result<std::int64_t> ExecContext(const context::Context& ctx, std::string_view query,
                                           const db::Args& args) const override {
    return pool_->Exec(ctx, query, args);
  }
  db::Row QueryRowContext(const context::Context& ctx, std::string_view query,
                          const db::Args& args) const override {
    return pool_->QueryRow(ctx, query, args);
  }
  errors::Result<std::shared_ptr<const db::Rows>> Query(const context::Context& ctx,
                                                        std::string_view query,
                                                        const db::Args& args) const override {
    return pool_->Query(ctx, query, args);
  }

 private:
  // Shared ownership keeps the pool alive for as long as a repository holds this adapter.
  std::shared_ptr<const db::DB> pool_;
};

}  // namespace

std::shared_ptr<const DB> NewDB(std::shared_ptr<const db::DB> pool) {
  return std::make_shared<const PoolDB>(std::move(pool));
}

}  // namespace repositories
