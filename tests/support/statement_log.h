// The PostgreSQL statement log ($VELMORA_TEST_PG_LOG, log_statement = all)
// as tests read it: what the server under test sent, statement by statement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/pg.h"

namespace testing_support {

// A statement the server sent, as the PostgreSQL log shows it.
struct Statement {
  int pid = 0;
  std::string text;
  std::string parameters;  // the DETAIL line: "$1 = '...', $2 = '...'"
};

// The statement log ($VELMORA_TEST_PG_LOG, log_statement = all) from the
// moment of construction; the test's own connection is left out.
class StatementLog {
 public:
  explicit StatementLog(TestDatabase& db);
  // What others sent since construction, up to a marker statement that this
  // call sends and waits for, so nothing the server sent before is missed.
  std::vector<Statement> Since();

 private:
  TestDatabase& db_;
  std::string path_;
  std::uintmax_t offset_ = 0;
  int own_pid_ = 0;
  int marks_ = 0;
};

// Joins texts of statements, one per line, for readable failures.
std::string Texts(const std::vector<Statement>& statements);

}  // namespace testing_support
