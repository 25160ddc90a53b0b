#include "tests/support/pg.h"

#include <stdexcept>

#include "tests/support/velmora_server.h"

namespace testing_support {
namespace {

std::string ConnInfo(const std::string& dbname) {
  return "host=" + RequiredEnv("VELMORA_TEST_PG_HOST") +
         " port=" + RequiredEnv("VELMORA_TEST_PG_PORT") + " dbname=" + dbname +
         " user=" + RequiredEnv("VELMORA_TEST_PG_USER") +
         " password=" + RequiredEnv("VELMORA_TEST_PG_PASSWORD") + " options='-c TimeZone=UTC'";
}

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

}  // namespace

TestDatabase::TestDatabase() : TestDatabase(RequiredEnv("VELMORA_TEST_PG_DB")) {}

TestDatabase::TestDatabase(const std::string& dbname)
    : conn_(PQconnectdb(ConnInfo(dbname).c_str()), &PQfinish) {
  if (PQstatus(conn_.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("test database: ") + PQerrorMessage(conn_.get()));
  }
}

void TestDatabase::Exec(const std::string& sql) {
  const Result result(PQexec(conn_.get(), sql.c_str()), &PQclear);
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error("SQL failed: " + sql + ": " + PQerrorMessage(conn_.get()));
  }
}

std::vector<std::vector<std::string>> TestDatabase::Query(const std::string& sql) {
  const Result result(PQexec(conn_.get(), sql.c_str()), &PQclear);
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    throw std::runtime_error("SQL failed: " + sql + ": " + PQerrorMessage(conn_.get()));
  }
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < PQnfields(result.get()); ++c) {
      row.emplace_back(PQgetisnull(result.get(), r, c) ? "<null>" : PQgetvalue(result.get(), r, c));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string TestDatabase::Scalar(const std::string& sql) {
  const auto rows = Query(sql);
  if (rows.empty() || rows[0].empty()) throw std::runtime_error("no value from: " + sql);
  return rows[0][0];
}

void TestDatabase::Reset() {
  Exec("TRUNCATE article_tag, article, tag, \"user\", token_revocation RESTART IDENTITY CASCADE");
}

}  // namespace testing_support
