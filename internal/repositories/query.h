// Assembles the repositories' statements from parts: columns, table,
// conditions with "?" placeholders, assignments. Build numbers the
// placeholders $1, $2, ... in order and collects the arguments to match, or
// fails when the parts do not make a statement.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/params.h"
#include "common/errors/errors.h"

namespace repositories {

struct Statement {
  std::string text;
  db::Args args;
};

// A condition such as "url = ?" with one argument per "?".
struct Condition {
  std::string text;
  db::Args args;
};

// SELECT a, b FROM t [WHERE c1 AND c2] [ORDER BY o] [LIMIT n]
class SelectQuery {
 public:
  SelectQuery& Columns(std::initializer_list<std::string_view> columns);
  SelectQuery& From(std::string_view table);
  SelectQuery& Where(std::string_view condition, db::Args args = {});
  SelectQuery& OrderBy(std::string_view order);
  SelectQuery& Limit(std::uint64_t limit);
  errors::Result<Statement> Build() const;

 private:
  std::vector<std::string> columns_;
  std::string table_;
  std::vector<Condition> where_;
  std::string order_;
  std::optional<std::uint64_t> limit_;
};

// INSERT INTO t (a,b) VALUES (?,?)[,(?,?)...] [suffix]
class InsertQuery {
 public:
  InsertQuery& Into(std::string_view table);
  InsertQuery& Columns(std::initializer_list<std::string_view> columns);
  // One row of values, one per column.
  InsertQuery& Values(db::Args row);
  // Appended after a space, such as "RETURNING id".
  InsertQuery& Suffix(std::string_view suffix);
  errors::Result<Statement> Build() const;

 private:
  std::string table_;
  std::vector<std::string> columns_;
  std::vector<db::Args> rows_;
  std::string suffix_;
};

// UPDATE t SET a = ?, b = ? [WHERE ...]
class UpdateQuery {
 public:
  UpdateQuery& Table(std::string_view table);
  UpdateQuery& Set(std::string_view column, db::Param value);
  UpdateQuery& Where(std::string_view condition, db::Args args = {});
  errors::Result<Statement> Build() const;

 private:
  std::string table_;
  std::vector<std::pair<std::string, db::Param>> assignments_;
  std::vector<Condition> where_;
};

// DELETE FROM t [WHERE ...]
class DeleteQuery {
 public:
  DeleteQuery& From(std::string_view table);
  DeleteQuery& Where(std::string_view condition, db::Args args = {});
  errors::Result<Statement> Build() const;

 private:
  std::string table_;
  std::vector<Condition> where_;
};

// "?" repeated `count` times, separated by bare commas ("?,?,?").
std::string Placeholders(std::size_t count);

}  // namespace repositories
