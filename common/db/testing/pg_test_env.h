// For integration suites: the private test cluster that scripts/run-tests.sh
// starts (VELMORA_TEST_PG_* variables), its statement log, and a fixture
// with an open DB.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/db/db.h"
#include "common/errors/errors.h"

namespace db::pgtest {

struct PgSettings {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string dbname;
  std::string cluster_dir;  // for scripts/pg-cluster.sh
  std::string log_path;     // the server log, with every statement
};

// Fails naming the first missing variable.
errors::Result<PgSettings> SettingsFromEnvironment();

// The options that reach the test database; more options may follow.
std::vector<Option> TestOptions(const PgSettings& settings);

// One statement as the server logged it on receipt.
struct LoggedStatement {
  int pid = 0;
  std::string text;
  std::vector<std::optional<std::string>> params;  // std::nullopt: NULL
  // The prepared statement it ran as ("<unnamed>" for none); empty for a
  // statement of the simple protocol.
  std::string name;
};

// The statements logged after the last Mark().
class StatementLog {
 public:
  explicit StatementLog(std::string path) : path_(std::move(path)) { Mark(); }
  void Mark();
  std::vector<LoggedStatement> Read() const;
  // Just the texts, in order.
  std::vector<std::string> Texts() const;

 private:
  std::string path_;
  std::uintmax_t offset_ = 0;
};

// Fast shutdown and start of the test cluster, as pg-cluster.sh does it.
errors::Status RestartCluster(const PgSettings& settings);

// Asks `done` again and again, a few milliseconds apart, until it says yes
// or `bound` has passed; its last answer.
bool PollUntil(const std::function<bool()>& done,
               std::chrono::milliseconds bound = std::chrono::seconds(10));

// Waits until the server process `pid` of the test cluster (on this machine)
// has ended, so its side of the connection is closed; false after `bound`.
bool AwaitBackendExit(int pid, std::chrono::milliseconds bound = std::chrono::seconds(10));

// Connects before each test and remembers where the statement log ended.
class PgTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Opens another DB on the test database with extra options.
  std::shared_ptr<DB> OpenDB(std::vector<Option> extra = {}) const;

  PgSettings settings_;
  std::shared_ptr<DB> db_;
  std::optional<StatementLog> log_;
};

}  // namespace db::pgtest
