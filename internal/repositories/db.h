// The statement interface the repositories run on: the operations of the
// database handle, with arguments already collected, so that tests can
// put a fake in its place. NewDB adapts the real handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/context/context.h"
#include "common/db/db.h"
#include "common/errors/errors.h"

namespace repositories {

class DB {
 public:
  virtual ~DB() = default;
  // Rows into a list destination (db::ListDestination).
  virtual errors::Status SelectContext(const context::Context& ctx, db::Destination& dest,
                                       std::string_view query, const db::Args& args) const = 0;
  // The first row into a record destination (db::RecordDestination).
  virtual errors::Status GetContext(const context::Context& ctx, db::Destination& dest,
                                    std::string_view query, const db::Args& args) const = 0;
  virtual errors::Result<std::int64_t> ExecContext(const context::Context& ctx,
                                                   std::string_view query,
                                                   const db::Args& args) const = 0;
  virtual db::Row QueryRowContext(const context::Context& ctx, std::string_view query,
                                  const db::Args& args) const = 0;
  // The whole result, for records that view its cells instead of copying
  // them and so must keep it.
  virtual errors::Result<std::shared_ptr<const db::Rows>> Query(const context::Context& ctx,
                                                                std::string_view query,
                                                                const db::Args& args) const = 0;
};

// The repositories' view of the shared pool; statements keep joining the
// transaction of their context.
std::shared_ptr<const DB> NewDB(std::shared_ptr<const db::DB> pool);

}  // namespace repositories
