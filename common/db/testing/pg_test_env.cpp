/*
 * Connects integration tests to a running PostgreSQL cluster and lets them see what the server
 * received. Settings come from environment variables and become the options with which PgTest
 * opens its DB. StatementLog remembers a byte offset in the server's log file and later parses
 * what was written after it back into statements with their parameters. The remaining helpers
 * restart the cluster and wait for a condition or for a server process to end.
 */
#include "common/db/testing/pg_test_env.h"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

namespace db::pgtest {

namespace {

// A variable that is set but empty counts as not set.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// "$1 = 'a''b', $2 = NULL" -> {"a'b", NULL}
std::vector<std::optional<std::string>> ParseParams(std::string_view s) {
  std::vector<std::optional<std::string>> params;
  while (!s.empty()) {
    const auto eq = s.find(" = ");
    if (eq == std::string_view::npos) break;
    // Skips the "$1" and the " = ", so that the text now starts with the value. Parameter numbers
    // are not read; the order in the log decides.
    s.remove_prefix(eq + 3);
    if (s.starts_with("NULL")) {
      params.emplace_back(std::nullopt);
      s.remove_prefix(4);
    } else if (s.starts_with("'")) {
      std::string value;
      std::size_t i = 1;
      // Starts after the opening quote and leaves i on the closing one. A doubled quote stands for
      // one quote inside the value: 'a''b' yields a'b.
      for (; i < s.size(); ++i) {
        if (s[i] == '\'') {
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            value.push_back('\'');
            ++i;
          } else {
            break;
          }
        } else {
          value.push_back(s[i]);
        }
      }
      params.emplace_back(std::move(value));
      // Drops the value with its closing quote. If the closing quote is missing, i equals s.size()
      // and i + 1 would go past the end, hence the min.
      s.remove_prefix(std::min(i + 1, s.size()));
    } else {
      // Neither NULL nor a quoted value: parsing stops and the parameters found so far are kept.
      break;
    }
    if (s.starts_with(", ")) s.remove_prefix(2);
  }
  return params;
}

}  // namespace

errors::Result<PgSettings> SettingsFromEnvironment() {
  PgSettings settings;
  // Each pair holds a variable and the field of the local settings that it fills, checked in this
  // order.
  const std::pair<const char*, std::string*> texts[] = {
      {"VELMORA_TEST_PG_HOST", &settings.host},
      {"VELMORA_TEST_PG_USER", &settings.user},
      {"VELMORA_TEST_PG_PASSWORD", &settings.password},
      {"VELMORA_TEST_PG_DB", &settings.dbname},
      {"VELMORA_TEST_PG_CLUSTER", &settings.cluster_dir},
      {"VELMORA_TEST_PG_LOG", &settings.log_path},
  };
  for (const auto& [name, field] : texts) {
    auto value = Env(name);
    if (!value) {
      return errors::Fail(std::string(name) +
                          " is not set: integration suites need the test cluster that "
                          "`make test` (scripts/run-tests.sh) starts");
    }
    *field = std::move(*value);
  }
  const auto port = Env("VELMORA_TEST_PG_PORT");
  if (!port) return errors::Fail(std::string("VELMORA_TEST_PG_PORT is not set"));
  // The whole text must be a number that fits the 16-bit field: "5432x" leaves end short of the
  // text's end, and "70000" sets ec.
  const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), settings.port);
  if (ec != std::errc() || end != port->data() + port->size()) {
    return errors::Fail("VELMORA_TEST_PG_PORT is not a port: " + *port);
  }
  return settings;
}

std::vector<Option> TestOptions(const PgSettings& settings) {
  return {WithDriver("postgres"),          WithHost(settings.host),
          WithPort(settings.port),         WithUsername(settings.user),
          WithPassword(settings.password), WithDatabase(settings.dbname)};
}

void StatementLog::Mark() {
  std::error_code ec;
  offset_ = std::filesystem::file_size(path_, ec);
  // On failure, such as a log file that does not exist yet, file_size returns the largest possible
  // value, so the offset goes back to the start.
  if (ec) offset_ = 0;
}

// Opens the file anew on each call and leaves the offset alone, so repeated calls return
// everything since the last Mark().
std::vector<LoggedStatement> StatementLog::Read() const {
  std::ifstream in(path_);
  in.seekg(static_cast<std::streamoff>(offset_));
  std::vector<LoggedStatement> statements;
  bool in_statement = false;  // continuation lines belong to the last one
  std::string line;
  while (std::getline(in, line)) {
    // The server puts a tab before the continuation lines of a message. Inside a statement they
    // are joined to its text again, without the tab.
    if (line.starts_with("\t")) {
      if (in_statement) statements.back().text.append("\n").append(line.substr(1));
      continue;
    }
    // A line without a leading tab starts a new message. Unless it proves to be a statement, the
    // continuation lines after it are skipped, so those of an error or of parameters do not end up
    // in the SQL text.
    in_statement = false;
    // The process id stands between " [" and "] " in the line prefix, and the message follows.
    // Lines without both marks are skipped.
    const auto open = line.find(" [");
    const auto close = line.find("] ", open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) continue;
    int pid = 0;
    std::from_chars(line.data() + open + 2, line.data() + close, pid);
    const std::string_view rest = std::string_view(line).substr(close + 2);
    constexpr std::string_view kSimple = "LOG:  statement: ";
    constexpr std::string_view kExtended = "LOG:  execute ";
    constexpr std::string_view kParams = "DETAIL:  parameters: ";
    if (rest.starts_with(kSimple)) {
      statements.push_back({pid, std::string(rest.substr(kSimple.size())), {}, {}});
      in_statement = true;
    } else if (rest.starts_with(kExtended)) {
      // The name ends at the first ": ". From "execute <unnamed>: SELECT 1" come the name
      // "<unnamed>" and the text "SELECT 1".
      const auto colon = rest.find(": ", kExtended.size());
      if (colon == std::string_view::npos) continue;
      statements.push_back({pid,
                            std::string(rest.substr(colon + 2)),
                            {},
                            std::string(rest.substr(kExtended.size(), colon - kExtended.size()))});
      // Parameters arrive as a separate DETAIL line after their statement. Comparing the process
      // id keeps them off a statement that another server process logged in between.
      in_statement = true;
    } else if (rest.starts_with(kParams) && !statements.empty() && statements.back().pid == pid) {
      statements.back().params = ParseParams(rest.substr(kParams.size()));
    }
  }
  return statements;
}

std::vector<std::string> StatementLog::Texts() const {
  std::vector<std::string> texts;
  for (auto& statement : Read()) texts.push_back(std::move(statement.text));
  return texts;
}

errors::Status RestartCluster(const PgSettings& settings) {
  const auto root = Env("VELMORA_ROOT");
  if (!root) return errors::Fail(std::string("VELMORA_ROOT is not set"));
  const std::string command =
      "'" + *root + "/scripts/pg-cluster.sh' restart '" + settings.cluster_dir + "' >/dev/null";
  if (std::system(command.c_str()) != 0) return errors::Fail("failed: " + command);
  return {};
}

// Asks before looking at the clock, so `done` is called at least once, even with a bound of zero.
// The steady clock keeps the limit unaffected by changes of the system time.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto limit = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Signal 0 delivers nothing; kill only checks whether the process exists.
bool AwaitBackendExit(int pid, std::chrono::milliseconds bound) {
  // A process that is gone (and reaped by the postmaster) has no open socket
  // left; EPERM still means it exists.
  return PollUntil([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, bound);
}

void PgTest::SetUp() {
  auto settings = SettingsFromEnvironment();
  ASSERT_TRUE(settings) << settings.error().Message();
  settings_ = std::move(*settings);
  db_ = OpenDB();
  ASSERT_TRUE(db_);
  // Constructing the log marks its current end. This comes last so that whatever the log already
  // holds from opening the DB lies before the mark.
  log_.emplace(settings_.log_path);
}

std::shared_ptr<DB> PgTest::OpenDB(std::vector<Option> extra) const {
  auto options = TestOptions(settings_);
  for (auto& option : extra) options.push_back(std::move(option));
  auto opened = NewDB(NewConfig(options));
  // The ASSERT macros need a function that returns void, so a failure is recorded here and nullptr
  // returned; SetUp then stops on the null pointer.
  EXPECT_TRUE(opened) << opened.error().Message();
  return opened ? *opened : nullptr;
}

}  // namespace db::pgtest
