// How every repository runs an assembled statement and wraps its failure:
// "select: %w", "get: %w", "exec: %w", "build query: %w".
#pragma once

#include <vector>

#include "common/context/context.h"
#include "common/db/scan.h"
#include "common/errors/errors.h"
#include "internal/repositories/db.h"
#include "internal/repositories/query.h"

namespace repositories::internal {

inline errors::Error BuildError(errors::Error err) {
  return errors::Wrap(std::move(err), "build query");
}

template <class T>
errors::Result<std::vector<T>> SelectList(const DB& db, const context::Context& ctx,
                                          const Statement& statement) {
  std::vector<T> list;
  db::ListDestination<T> into(list);
  if (auto st = db.SelectContext(ctx, into, statement.text, statement.args); !st) {
    return errors::Fail(errors::Wrap(std::move(st.error()), "select"));
  }
  return list;
}

template <class T>
errors::Result<T> GetOne(const DB& db, const context::Context& ctx, const Statement& statement) {
  T record;
  db::RecordDestination<T> into(record);
  if (auto st = db.GetContext(ctx, into, statement.text, statement.args); !st) {
    return errors::Fail(errors::Wrap(std::move(st.error()), "get"));
  }
  return record;
}

inline errors::Status ExecStatement(const DB& db, const context::Context& ctx,
                                    const Statement& statement) {
  if (auto done = db.ExecContext(ctx, statement.text, statement.args); !done) {
    return errors::Fail(errors::Wrap(std::move(done.error()), "exec"));
  }
  return {};
}

// The id that an INSERT ... RETURNING id gives back; "query row: %w".
inline errors::Result<std::uint64_t> InsertReturningID(const DB& db, const context::Context& ctx,
                                                       const Statement& statement) {
  std::uint64_t id = 0;
  if (auto scanned = db.QueryRowContext(ctx, statement.text, statement.args).Scan(id); !scanned) {
    return errors::Fail(errors::Wrap(std::move(scanned.error()), "query row"));
  }
  return id;
}

}  // namespace repositories::internal
