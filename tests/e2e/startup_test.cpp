// The real binary's start-up: option parsing, fatal lines and exit codes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "db/migrations.h"
#include "tests/support/http_client.h"
#include "tests/support/pg.h"
#include "tests/support/velmora_server.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;

// Runs the velmora binary as a child process under chosen settings and checks its exit code, its
// two output streams and its HTTP answers. Starts that are expected to end go through RunVelmora,
// which returns the collected output; there the VelmoraServer object is never started and only
// lends its folder, env file and working directory. FatalText then reduces standard error to the
// message to compare. Starts that are expected to succeed call VelmoraServer::Start and send
// requests to the running server, which must stay in scope while they do.
const std::regex kFatalLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$)");

// The text of the single fatal line, or a description of what was printed.
std::string FatalText(const std::string& stderr_text) {
  std::smatch match;
  // regex_match has to cover the whole text and the dot does not match a line break, so a second
  // line, a missing time stamp or a missing final newline all end up in the description. Returning
  // that text instead of failing here lets the caller's own matcher show what was printed.
  if (!std::regex_match(stderr_text, match, kFatalLine))
    return "not one fatal line: " + stderr_text;
  // Group 1 is what follows the time stamp: "2024/01/02 03:04:05 empty username\n" gives "empty
  // username".
  return match[1];
}

// Whether something accepts a TCP connection at `address`:`port`.
bool Accepts(const char* address, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton returns 1 only for a well-formed IPv4 address. For anything else the && skips
  // connect, and the address counts as not accepting.
  const bool connected = inet_pton(AF_INET, address, &peer.sin_addr) == 1 &&
                         connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  close(fd);
  return connected;
}

// Takes the arguments by value because the path of the binary is put in front of them. The working
// directory matters too: without -config the binary looks for ./.env there.
ProcessResult RunVelmora(VelmoraServer& server, std::vector<std::string> args) {
  args.insert(args.begin(), (BinDir() / "velmora").string());
  return RunProcess(args, server.WorkDir());
}

TEST(StartupTest, OptionErrorsPrintUsageAndExitTwoHelpExitsZero) {
  VelmoraServer server({DefaultSettings(FreePort())});
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  // Both -config cases lack the value the option needs, so they fail like an unknown option.
  // Asking for help is no error, hence 0.
  const Case cases[] = {
      {{"-bogus"}, 2}, {{"-config"}, 2}, {{"--config"}, 2}, {{"-h"}, 0}, {{"-help"}, 0}};
  for (const Case& c : cases) {
    const auto result = RunVelmora(server, c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0];
    // Errors and help print the same usage text, both to standard error.
    EXPECT_THAT(result.err, HasSubstr("Path to .env config file")) << c.args[0];
    EXPECT_EQ(result.out, "") << c.args[0];
  }
}

TEST(StartupTest, MissingOrInvalidConfigEndsWithOneFatalLine) {
  VelmoraServer server({DefaultSettings(FreePort())});
  const auto missing = RunVelmora(server, {});  // ./.env does not exist in cmd/app
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(FatalText(missing.err), HasSubstr(".env"));

  // The second line has no equals sign, and the message must quote it so that the user can find
  // it.
  WriteFile(server.Folder() / "bad.env", "APP_PORT=8080\nlonely\n");
  const auto invalid = RunVelmora(server, {"-config=" + (server.Folder() / "bad.env").string()});
  EXPECT_EQ(invalid.exit_code, 1);
  EXPECT_THAT(FatalText(invalid.err), HasSubstr("lonely"));

  // One above 65535, the highest port a 16-bit number can hold.
  WriteFile(server.Folder() / "port.env", "APP_PORT=65536\n");
  // Here the path is a separate argument after two dashes, above it was joined with = after one
  // dash, so both spellings are covered.
  const auto port = RunVelmora(server, {"--config", (server.Folder() / "port.env").string()});
  EXPECT_EQ(port.exit_code, 1);
  EXPECT_THAT(FatalText(port.err), HasSubstr("APP_PORT"));
}

TEST(StartupTest, ServiceFailuresEndStartUpBeforeListening) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> changes;
    std::string fatal;
  };
  // Each case changes a single setting, so the fatal text can only come from that one. The free
  // port has no database behind it, a valid origin stands before each bad one so that checking
  // just the first entry would not do, and /dev/null is no directory, so nothing can be created
  // below it.
  const Case cases[] = {
      {"database down", {{"DB_PORT", std::to_string(FreePort())}}, "DB ping error: "},
      {"empty user", {{"DB_USER", ""}}, "empty username"},
      {"mail sink without client", {{"LOGGER_EMAIL_ENABLED", "true"}}, "empty SMTP client"},
      {"empty JWT key", {{"JWT_SECRET_KEY", ""}}, "empty JWT secret key"},
      {"bad CORS origin",
       {{"CORS_ALLOW_ORIGIN", "https://ok.example, ftp://files.example "}},
       "[CORS] Invalid origin format in configuration: ftp://files.example"},
      {"CORS star beside an origin",
       {{"CORS_ALLOW_ORIGIN", "https://a.example, * "}},
       "[CORS] Invalid origin format in configuration: *"},
      {"host name as APP_HOST",
       {{"APP_HOST", "localhost"}},
       "parse APP_HOST: invalid IPv4 address \"localhost\""},
      {"site address with a path",
       {{"SITE_URL", "https://blog.example/blog"}},
       "parse SITE_URL: invalid site address \"https://blog.example/blog\""},
      {"media folder that cannot be made",
       {{"MEDIA_DIR", "/dev/null/uploads"}},
       "media folder /dev/null/uploads: Not a directory"},
  };
  for (const Case& c : cases) {
    auto settings = DefaultSettings(FreePort());
    // Assignment replaces a default that is already there; insert would keep the old value and the
    // case would test nothing.
    for (const auto& [key, value] : c.changes) settings[key] = value;
    VelmoraServer server({settings});
    const auto result = RunVelmora(server, {"-config", server.EnvFile().string()});
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_THAT(FatalText(result.err), HasSubstr(c.fatal)) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
  }
}

TEST(StartupTest, HealthyStartPrintsNothingAndTakenPortIsFatal) {
  auto settings = DefaultSettings(FreePort());
  settings["LOGGER_STDOUT_LEVEL"] = "no-such-level";  // names no level: starts at INFO
  VelmoraServer first({settings});
  ASSERT_TRUE(first.Start()) << first.Process().Stderr();
  // A 401 is enough here: it shows that the server listens and answers.
  EXPECT_EQ(Get(first.Port(), "/metrics").status, 401);
  EXPECT_EQ(first.Process().Stdout(), "");
  EXPECT_EQ(first.Process().Stderr(), "");

  // Same settings, so the same port, which the first server holds until the end of the test.
  VelmoraServer second({settings});
  const auto result = RunVelmora(second, {"-config", second.EnvFile().string()});
  EXPECT_EQ(result.exit_code, 1);
  // With position 0, rfind looks only at the start of the text and returns 0 when the marker
  // stands there. Any other result means there was exactly one fatal line, whatever its wording.
  EXPECT_NE(FatalText(result.err).rfind("not one fatal line", 0), 0u) << result.err;
}

// A database of the test cluster for one test, dropped at the end.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(std::string name) : name_(std::move(name)) {
    admin_.Exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    admin_.Exec("CREATE DATABASE " + name_);
    db_.emplace(name_);
  }
  ~ScratchDatabase() {
    db_.reset();
    admin_.Exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  const std::string& Name() const { return name_; }
  TestDatabase& Db() { return *db_; }

 private:
  std::string name_;
  TestDatabase admin_;
  std::optional<TestDatabase> db_;
};

int NeededVersion() {
  auto all = migrations::All();
  return all && !all->empty() ? all->back().version : 0;
}

TEST(StartupTest, TheDatabasesSchemaVersionIsCheckedBeforeAnyTableIsRead) {
  const int needed = NeededVersion();
  ASSERT_GT(needed, 0);
  const std::string needs = ", this server needs " + std::to_string(needed);
  const std::string ahead = std::to_string(needed + 1);
  struct Case {
    std::string name;
    bool migrate;       // velmora-admin migrate first
    std::string sql;    // then this
    std::string fatal;  // empty: it starts
  };
  const Case cases[] = {
      // Not "load revocations: ... relation \"token_revocation\" does not exist".
      {"empty database", false, "",
       "database schema is at 0" + needs + ": run velmora-admin migrate"},
      {"made by the schema file of before", false,
       ReadFile(RepoRoot() / "cmd/admin/testdata/schema_before_migrations.sql"),
       "database schema is at 0" + needs + ": run velmora-admin migrate"},
      {"migrated", true, "", ""},
      {"ahead by a compatible migration (a rolled-back binary)", true,
       "INSERT INTO schema_migrations (version, name, compatible) VALUES (" + ahead +
           ", 'future', true)",
       ""},
      {"ahead by one that is not compatible", true,
       "INSERT INTO schema_migrations (version, name, compatible) VALUES (" + ahead +
           ", 'future', false)",
       "database schema is at " + ahead + needs + ": migration " +
           db::MigrationLabel(needed + 1, "future") +
           " is not marked compatible with older servers"},
  };
  for (const Case& c : cases) {
    ScratchDatabase scratch("velmora_startup_schema_" + std::to_string(::getpid()));
    auto settings = DefaultSettings(FreePort());
    settings["DB_NAME"] = scratch.Name();
    VelmoraServer server({settings});
    if (c.migrate) {
      const auto migrated = RunProcess(
          {(BinDir() / "velmora-admin").string(), "-config", server.EnvFile().string(), "migrate"},
          server.WorkDir());
      ASSERT_EQ(migrated.exit_code, 0) << c.name << ": " << migrated.err;
    }
    if (!c.sql.empty()) scratch.Db().Exec(c.sql);

    if (!c.fatal.empty()) {
      const auto result = RunVelmora(server, {"-config", server.EnvFile().string()});
      EXPECT_EQ(result.exit_code, 1) << c.name;
      EXPECT_EQ(FatalText(result.err), c.fatal) << c.name;
      EXPECT_EQ(result.out, "") << c.name;
      continue;
    }
    ASSERT_TRUE(server.Start()) << c.name << ": " << server.Process().Stderr();
    EXPECT_EQ(Get(server.Port(), "/").status, 200) << c.name;
    EXPECT_EQ(server.Process().Stderr(), "") << c.name;
    if (c.sql.empty()) {
      EXPECT_EQ(server.Process().Stdout(), "") << c.name;
    } else {
      EXPECT_THAT(
          server.Process().Stdout(),
          HasSubstr("database schema is at " + ahead + ", ahead of this server's " +
                    std::to_string(needed) + "; the migrations in between are marked compatible"))
          << c.name;
    }
  }
}

TEST(StartupTest, AppHostChoosesTheListeningAddress) {
  // 127.0.0.2 is a loopback address too, but not 127.0.0.1: a listener bound
  // to 127.0.0.1 alone does not answer there, one on every interface does.
  struct Case {
    std::string name;
    std::optional<std::string> app_host;
    bool answers_on_other_address;
  };
  // An empty APP_HOST must behave like an absent one and listen on every interface.
  const Case cases[] = {
      {"absent", std::nullopt, true},
      {"empty", "", true},
      {"loopback only", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    auto settings = DefaultSettings(FreePort());
    if (c.app_host) settings["APP_HOST"] = *c.app_host;
    VelmoraServer server({settings});
    ASSERT_TRUE(server.Start()) << c.name << ": " << server.Process().Stderr();
    // Asked first, so that a refusal on the other address below is due to the address and not to a
    // server that is down.
    EXPECT_EQ(Get(server.Port(), "/metrics").status, 401) << c.name;
    EXPECT_EQ(Accepts("127.0.0.2", server.Port()), c.answers_on_other_address) << c.name;
  }
}

TEST(StartupTest, TemplatesAndStaticFilesFollowTheirSettingsFromAnyWorkingDirectory) {
  const std::string templates = (RepoRoot() / "internal" / "templates").string();
  const std::string web = (RepoRoot() / "web").string();
  struct Case {
    std::string name;
    std::filesystem::path work_dir;
    std::map<std::string, std::string> paths;
    bool pages;         // the main page renders
    bool static_files;  // a stylesheet is served
  };
  // The two folders are varied separately: with only the templates broken, pages fail while the
  // stylesheet is still served. The last case names a path that exists but is a file.
  const Case cases[] = {
      {"absolute, from /", "/", {{"TEMPLATES_DIR", templates}, {"STATIC_DIR", web}}, true, true},
      {"relative to the working directory",
       RepoRoot(),
       {{"TEMPLATES_DIR", "internal/templates"}, {"STATIC_DIR", "./web"}},
       true,
       true},
      {"absent, from /: the defaults lead nowhere", "/", {}, false, false},
      {"templates folder missing",
       "/",
       {{"TEMPLATES_DIR", templates + "/no-such-folder"}, {"STATIC_DIR", web}},
       false,
       true},
      {"templates folder is a file",
       "/",
       {{"TEMPLATES_DIR", web + "/favicon.svg"}, {"STATIC_DIR", web}},
       false,
       true},
  };
  for (const Case& c : cases) {
    auto settings = DefaultSettings(FreePort());
    // insert leaves existing keys alone, so these paths take effect only as long as
    // DefaultSettings does not set them itself.
    settings.insert(c.paths.begin(), c.paths.end());
    DeploymentOptions options{.settings = settings};
    options.without_templates = true;  // the deployment's own folder is no help
    options.work_dir = c.work_dir;
    VelmoraServer server(options);
    // Broken folders must not stop the start, so this holds for the failing cases as well.
    ASSERT_TRUE(server.Start()) << c.name << ": " << server.Process().Stderr();

    const auto page = Get(server.Port(), "/");
    EXPECT_EQ(page.status, c.pages ? 200 : 500) << c.name;
    EXPECT_THAT(page.body, HasSubstr(c.pages ? "site-header" : "Internal Server Error")) << c.name;
    const auto style = Get(server.Port(), "/css/style.css");
    EXPECT_EQ(style.status, c.static_files ? 200 : 500) << c.name;
    if (c.static_files) {
      // Compared inside EXPECT_TRUE so that a mismatch does not print both stylesheets in full.
      EXPECT_TRUE(style.body == ReadFile(RepoRoot() / "web/css/style.css")) << c.name;
    }
    // Start-up goes on without the templates, but says so.
    EXPECT_EQ(server.Process().Stderr().find("failed to load views: ") != std::string::npos,
              !c.pages)
        << c.name << ": " << server.Process().Stderr();
  }
}

}  // namespace
