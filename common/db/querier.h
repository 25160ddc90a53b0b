// What runs statements: the pool (DB) or one transaction (Tx). The two core
// operations are virtual; the ...Context front-ends add row mapping.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/db/params.h"
#include "common/db/rows.h"
#include "common/db/scan.h"
#include "common/errors/errors.h"

namespace db {

class Querier {
 public:
  virtual ~Querier() = default;

  // A statement that may return rows.
  virtual errors::Result<std::shared_ptr<const Rows>> Query(const context::Context& ctx,
                                                            std::string_view query,
                                                            const Args& args) const = 0;
  // A statement without rows; the number of rows it affected.
  errors::Result<std::int64_t> Exec(const context::Context& ctx, std::string_view query,
                                    const Args& args) const {
    auto rows = Query(ctx, query, args);
    if (!rows) return errors::Fail(std::move(rows.error()));
    return (*rows)->RowsAffected();
  }

  // Every row into `dest` (appended); no rows is no error.
  template <class T, class... A>
  errors::Status SelectContext(const context::Context& ctx, std::vector<T>& dest,
                               std::string_view query, const A&... args) const {
    ListDestination<T> into(dest);
    return Fill(ctx, into, query, MakeArgs(args...));
  }
  // The first row into `dest`; no row is the no-rows error, unwrapped.
  template <class T, class... A>
  errors::Status GetContext(const context::Context& ctx, T& dest, std::string_view query,
                            const A&... args) const {
    RecordDestination<T> into(dest);
    return Fill(ctx, into, query, MakeArgs(args...));
  }
  template <class... A>
  errors::Result<std::int64_t> ExecContext(const context::Context& ctx, std::string_view query,
                                           const A&... args) const {
    return Exec(ctx, query, MakeArgs(args...));
  }
  // The statement's outcome, read later with Row::Scan.
  template <class... A>
  Row QueryRowContext(const context::Context& ctx, std::string_view query, const A&... args) const {
    return QueryRow(ctx, query, MakeArgs(args...));
  }

  // The same with arguments already collected.
  errors::Status Fill(const context::Context& ctx, Destination& dest, std::string_view query,
                      const Args& args) const {
    auto rows = Query(ctx, query, args);
    if (!rows) return errors::Fail(std::move(rows.error()));
    return dest.Fill(**rows);
  }
  Row QueryRow(const context::Context& ctx, std::string_view query, const Args& args) const {
    auto rows = Query(ctx, query, args);
    if (!rows) return Row(std::move(rows.error()));
    return Row(std::move(*rows));
  }
};

}  // namespace db
