/*
 * Setters gather the parts of a statement, and Build checks them and writes the SQL in clause
 * order. Within one Build, each piece with bound arguments goes through the same Numberer, which
 * keeps $n in step with the nth collected argument. Table names, columns, conditions, order and
 * suffix enter the text as given, so variable values belong in the arguments. Build leaves the
 * parts unchanged and can be called again.
 */
#include "internal/repositories/query.h"

#include <algorithm>

namespace repositories {

namespace {

// Numbers the "?" of `part` from the statement's running count.
class Numberer {
 public:
  // The count is checked before anything is written, so a mismatch leaves the text, the arguments
  // and the running number as they were. Every "?" counts as a placeholder, even one inside a
  // quoted literal or an operator.
  errors::Status Append(std::string& out, std::string_view part, const db::Args& args,
                        db::Args& all) {
    const auto marks = static_cast<std::size_t>(std::count(part.begin(), part.end(), '?'));
    if (marks != args.size()) {
      return errors::Fail("\"" + std::string(part) + "\" has " + std::to_string(marks) +
                          " placeholders for " + std::to_string(args.size()) + " arguments");
    }
    for (const char ch : part) {
      if (ch == '?') {
        // Incremented before use, because PostgreSQL numbers parameters from $1. After two
        // assignments, "id = ?" comes out as "id = $3".
        out.append("$").append(std::to_string(++count_));
      } else {
        out.push_back(ch);
      }
    }
    all.insert(all.end(), args.begin(), args.end());
    return {};
  }

 private:
  // Starts at zero for each Build, since every Build makes its own Numberer.
  int count_ = 0;
};

// Conditions are joined without parentheses, and AND binds tighter than OR. A condition with its
// own OR must bring its own: "a = ? OR b = ?" followed by "c = ?" would read as a OR (b AND c). An
// empty list adds no WHERE at all.
errors::Status AppendWhere(std::string& out, const std::vector<Condition>& where,
                           Numberer& numberer, db::Args& args) {
  for (std::size_t i = 0; i < where.size(); ++i) {
    out.append(i == 0 ? " WHERE " : " AND ");
    if (auto st = numberer.Append(out, where[i].text, where[i].args, args); !st) return st;
  }
  return {};
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

// A count of zero gives an empty string, so callers that build an IN list must deal with an empty
// list beforehand.
std::string Placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.append(i == 0 ? "?" : ",?");
  return out;
}

// Columns add up over repeated calls, while From, OrderBy and Limit keep only the last value.
SelectQuery& SelectQuery::Columns(std::initializer_list<std::string_view> columns) {
  for (const auto column : columns) columns_.emplace_back(column);
  return *this;
}
SelectQuery& SelectQuery::From(std::string_view table) {
  table_ = table;
  return *this;
}
SelectQuery& SelectQuery::Where(std::string_view condition, db::Args args) {
  where_.push_back({std::string(condition), std::move(args)});
  return *this;
}
SelectQuery& SelectQuery::OrderBy(std::string_view order) {
  order_ = order;
  return *this;
}
// Kept as an optional, so that a limit of 0 still writes LIMIT 0 and differs from no limit.
SelectQuery& SelectQuery::Limit(std::uint64_t limit) {
  limit_ = limit;
  return *this;
}

errors::Result<Statement> SelectQuery::Build() const {
  if (columns_.empty()) return errors::Fail(std::string("select statements must name columns"));
  if (table_.empty()) return errors::Fail(std::string("select statements must name a table"));
  Statement statement;
  statement.text = "SELECT " + Join(columns_, ", ") + " FROM " + table_;
  Numberer numberer;
  if (auto st = AppendWhere(statement.text, where_, numberer, statement.args); !st) {
    return errors::Fail(std::move(st.error()));
  }
  // The order text skips the Numberer, so a "?" in it would stay as it is; the limit is written as
  // a plain number and takes no argument.
  if (!order_.empty()) statement.text.append(" ORDER BY ").append(order_);
  if (limit_) statement.text.append(" LIMIT ").append(std::to_string(*limit_));
  return statement;
}

InsertQuery& InsertQuery::Into(std::string_view table) {
  table_ = table;
  return *this;
}
InsertQuery& InsertQuery::Columns(std::initializer_list<std::string_view> columns) {
  for (const auto column : columns) columns_.emplace_back(column);
  return *this;
}
// The row's width is not checked until Build, so Values may be called before Columns.
InsertQuery& InsertQuery::Values(db::Args row) {
  rows_.push_back(std::move(row));
  return *this;
}
InsertQuery& InsertQuery::Suffix(std::string_view suffix) {
  suffix_ = suffix;
  return *this;
}

errors::Result<Statement> InsertQuery::Build() const {
  if (table_.empty()) return errors::Fail(std::string("insert statements must name a table"));
  if (columns_.empty()) return errors::Fail(std::string("insert statements must name columns"));
  if (rows_.empty()) {
    return errors::Fail(std::string("insert statements must have at least one row of values"));
  }
  Statement statement;
  statement.text = "INSERT INTO " + table_ + " (" + Join(columns_, ",") + ") VALUES ";
  Numberer numberer;
  // One pattern serves all rows, and the Numberer gives each its own numbers: with two columns the
  // first row becomes ($1,$2) and the second ($3,$4).
  const std::string row_marks = "(" + Placeholders(columns_.size()) + ")";
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    // Append would refuse a wrong width too, but only this check can name the row, counted from 1.
    if (rows_[r].size() != columns_.size()) {
      return errors::Fail("insert row " + std::to_string(r + 1) + " has " +
                          std::to_string(rows_[r].size()) + " values for " +
                          std::to_string(columns_.size()) + " columns");
    }
    if (r > 0) statement.text.push_back(',');
    if (auto st = numberer.Append(statement.text, row_marks, rows_[r], statement.args); !st) {
      return errors::Fail(std::move(st.error()));
    }
  }
  if (!suffix_.empty()) statement.text.append(" ").append(suffix_);
  return statement;
}

UpdateQuery& UpdateQuery::Table(std::string_view table) {
  table_ = table;
  return *this;
}
// A null value still counts as one argument, so it takes a placeholder like any other. Setting the
// same column twice keeps both assignments.
UpdateQuery& UpdateQuery::Set(std::string_view column, db::Param value) {
  assignments_.emplace_back(std::string(column), std::move(value));
  return *this;
}
UpdateQuery& UpdateQuery::Where(std::string_view condition, db::Args args) {
  where_.push_back({std::string(condition), std::move(args)});
  return *this;
}

errors::Result<Statement> UpdateQuery::Build() const {
  if (table_.empty()) return errors::Fail(std::string("update statements must name a table"));
  if (assignments_.empty()) {
    return errors::Fail(std::string("update statements must have at least one assignment"));
  }
  Statement statement;
  statement.text = "UPDATE " + table_ + " SET ";
  Numberer numberer;
  // Assignments are numbered before the conditions because SET comes first in the text; the
  // arguments have to be collected in that same order.
  for (std::size_t i = 0; i < assignments_.size(); ++i) {
    if (i > 0) statement.text.append(", ");
    const auto& [column, value] = assignments_[i];
    if (auto st = numberer.Append(statement.text, column + " = ?", {value}, statement.args); !st) {
      return errors::Fail(std::move(st.error()));
    }
  }
  // Conditions are optional: without one, the statement updates every row of the table.
  if (auto st = AppendWhere(statement.text, where_, numberer, statement.args); !st) {
    return errors::Fail(std::move(st.error()));
  }
  return statement;
}

DeleteQuery& DeleteQuery::From(std::string_view table) {
  table_ = table;
  return *this;
}
DeleteQuery& DeleteQuery::Where(std::string_view condition, db::Args args) {
  where_.push_back({std::string(condition), std::move(args)});
  return *this;
}

// Only the table is required. Without a condition the statement deletes every row, so callers that
// mean fewer must add a Where.
errors::Result<Statement> DeleteQuery::Build() const {
  if (table_.empty()) return errors::Fail(std::string("delete statements must name a table"));
  Statement statement;
  statement.text = "DELETE FROM " + table_;
  Numberer numberer;
  if (auto st = AppendWhere(statement.text, where_, numberer, statement.args); !st) {
    return errors::Fail(std::move(st.error()));
  }
  return statement;
}

}  // namespace repositories
