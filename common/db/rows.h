// A statement's result as the row mapper reads it: named columns and text
// cells, where an absent cell is SQL NULL. PostgreSQL results and in-memory
// tables (for fakes in tests) look the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/errors.h"

namespace db {

// The client's "no row" condition; callers test for it with errors::Is
// through any number of wrappings.
inline const errors::Kind kErrNoRows{"sql: no rows in result set"};
// A statement on a transaction that has already been committed or rolled back.
inline const errors::Kind kErrTxDone{"transaction done"};

errors::Error NoRowsError();

class Rows {
 public:
  virtual ~Rows() = default;
  virtual int ColumnCount() const = 0;
  virtual std::string_view ColumnName(int column) const = 0;
  virtual int RowCount() const = 0;
  // The cell's text, or std::nullopt for NULL.
  virtual std::optional<std::string_view> Cell(int row, int column) const = 0;
  // Rows affected by INSERT/UPDATE/DELETE, 0 for other statements.
  virtual std::int64_t RowsAffected() const { return 0; }
};

// A result held in memory.
class MemoryRows final : public Rows {
 public:
  using Row = std::vector<std::optional<std::string>>;
  MemoryRows(std::vector<std::string> columns, std::vector<Row> rows)
      : columns_(std::move(columns)), rows_(std::move(rows)) {}

  int ColumnCount() const override { return static_cast<int>(columns_.size()); }
  std::string_view ColumnName(int column) const override { return columns_.at(column); }
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  std::optional<std::string_view> Cell(int row, int column) const override {
    const auto& cell = rows_.at(row).at(column);
    if (!cell) return std::nullopt;
    return std::string_view(*cell);
  }

 private:
  std::vector<std::string> columns_;
  std::vector<Row> rows_;
};

}  // namespace db
