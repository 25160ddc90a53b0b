#include "tests/support/pg.h"

#include <signal.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// The cluster's server process, from the first line of its pid file.
pid_t Postmaster() {
  std::ifstream file(std::filesystem::path(RequiredEnv("VELMORA_TEST_PG_DATADIR")) /
                     "postmaster.pid");
  pid_t pid = 0;
  if (!(file >> pid) || pid <= 0) throw std::runtime_error("test cluster: no postmaster.pid");
  return pid;
}

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (command) state ppid ...": the command may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.push_back(pid);
  }
  return children;
}

}  // namespace

FrozenCluster::FrozenCluster() {
  // The server first, so that it starts no process that would escape.
  const pid_t postmaster = Postmaster();
  if (kill(postmaster, SIGSTOP) != 0) throw std::runtime_error("test cluster: cannot stop it");
  stopped_.push_back(postmaster);
  for (const pid_t child : ChildrenOf(postmaster)) {
    if (kill(child, SIGSTOP) == 0) stopped_.push_back(child);
  }
}

FrozenCluster::~FrozenCluster() {
  for (const pid_t pid : stopped_) kill(pid, SIGCONT);
}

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
  // TUPLES_OK is accepted too, so a SELECT can run here with its rows dropped.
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
      // PQgetvalue gives an empty string for NULL; the null test keeps the two apart.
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
  Exec(
      "TRUNCATE article_tag, article, tag, \"user\", token_revocation, site_setting RESTART "
      "IDENTITY CASCADE");
}

}  // namespace testing_support
