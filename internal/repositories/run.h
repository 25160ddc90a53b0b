// How every repository runs an assembled statement and wraps its failure:
// "select: %w", "get: %w", "exec: %w", "build query: %w". Each runner also
// takes a statement straight from a builder's Build(), so that an operation
// names only its table, columns and arguments.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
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
errors::Result<std::vector<T>> SelectList(
    const DB& db, const context::Context& ctx, const Statement& statement,
    std::size_t at_most = std::numeric_limits<std::size_t>::max()) {
  std::vector<T> list;
  db::ListDestination<T> into(list, at_most);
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

// The one count a SELECT count(*) gives; "select: %w".
inline errors::Result<std::uint64_t> Count(const DB& db, const context::Context& ctx,
                                           const Statement& statement) {
  std::uint64_t count = 0;
  if (auto scanned = db.QueryRowContext(ctx, statement.text, statement.args).Scan(count);
      !scanned) {
    return errors::Fail(errors::Wrap(std::move(scanned.error()), "select"));
  }
  return count;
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

// The same runners for a statement that may have failed to build; that
// failure comes back as "build query: %w" and nothing is sent.
template <class T>
errors::Result<std::vector<T>> SelectList(
    const DB& db, const context::Context& ctx, const errors::Result<Statement>& built,
    std::size_t at_most = std::numeric_limits<std::size_t>::max()) {
  if (!built) return errors::Fail(BuildError(built.error()));
  return SelectList<T>(db, ctx, *built, at_most);
}

template <class T>
errors::Result<T> GetOne(const DB& db, const context::Context& ctx,
                         const errors::Result<Statement>& built) {
  if (!built) return errors::Fail(BuildError(built.error()));
  return GetOne<T>(db, ctx, *built);
}

inline errors::Status ExecStatement(const DB& db, const context::Context& ctx,
                                    const errors::Result<Statement>& built) {
  if (!built) return errors::Fail(BuildError(built.error()));
  return ExecStatement(db, ctx, *built);
}

inline errors::Result<std::uint64_t> InsertReturningID(const DB& db, const context::Context& ctx,
                                                       const errors::Result<Statement>& built) {
  if (!built) return errors::Fail(BuildError(built.error()));
  return InsertReturningID(db, ctx, *built);
}

// DELETE FROM <table> WHERE id = $1
inline errors::Status DeleteByID(const DB& db, const context::Context& ctx, std::string_view table,
                                 std::uint64_t id) {
  return ExecStatement(db, ctx,
                       DeleteQuery().From(table).Where("id = ?", db::MakeArgs(id)).Build());
}

}  // namespace repositories::internal
