#include "internal/services/config/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace config {
namespace {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string, std::less<>>;

// The returned function owns the map, so it outlives the caller's argument. A name that is missing
// gives nullopt while a variable set to "" gives an empty string, and Load's handling of both can
// be tested.
dotenv::Getenv FakeEnv(Env env) {
  return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
    // The transparent comparator std::less<> in Env lets find take the string_view without
    // building a std::string.
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/config_test.XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  // Deletes recursively, because the tests leave files behind and rmdir refuses a directory that
  // is not empty.
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string file = path_ + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Load or a child process opens it.
    std::ofstream(file) << text;
    return file;
  }

 private:
  std::string path_;
};

// GoogleTest builds a new fixture for each test, so each gets its own directory.
class LoadTest : public testing::Test {
 protected:
  // Overwrites the same .env on every call, so the cases of a loop do not see each other's text.
  // With the fake environment, variables set on the machine cannot change a result.
  errors::Result<Service> LoadText(const std::string& text, Env env = {}) {
    return Load(dir_.Write(".env", text), FakeEnv(std::move(env)));
  }
  TempDir dir_;
};

TEST_F(LoadTest, EveryKeyFillsItsOwnField) {
  const errors::Result<Service> got = LoadText(R"(APP_PORT=1
CORS_ALLOW_ORIGIN=https://a.example
CORS_ALLOW_METHODS=GET,POST
DB_DRIVER=postgres
DB_HOST=db.local
DB_PORT=2
DB_NAME=blog
DB_USER=author
DB_PASSWORD=db-secret
DB_SSL_MODE=require
DB_MAX_OPEN_CONNS=3
DB_MAX_IDLE_CONNS=4
DB_MAX_OPEN_CONN_LIFETIME=5s
DB_MAX_IDLE_CONN_LIFETIME=6s
CACHE_DEFAULT_EXPIRATION=7s
CACHE_CLEANUP_INTERVAL=8s
SMTP_HOST=mail.local
SMTP_PORT=9
SMTP_USER=mailer
SMTP_PASSWORD=mail-secret
JWT_SECRET_KEY=jwt-secret
JWT_LIFETIME=10s
JWT_COOKIE=token
BASIC_AUTH_USER=metrics
BASIC_AUTH_PASSWORD=metrics-secret
STATIC_VERSION=11
LOGGER_STDOUT_ENABLED=true
LOGGER_STDOUT_LEVEL=debug
LOGGER_STDOUT_ADD_SOURCE=1
LOGGER_EMAIL_ENABLED=T
LOGGER_EMAIL_LEVEL=error
LOGGER_EMAIL_ADD_SOURCE=True
LOGGER_EMAIL_SUBJECT=Blog errors
LOGGER_EMAIL_RECIPIENT=ops@example.org
LOGGER_EMAIL_MAX_PER_MINUTE=14
LOGIN_RATE_LIMITER_MAX_REQUESTS=12
LOGIN_RATE_LIMITER_EXPIRATION=13s
APP_HOST=127.0.0.1
PUBLIC_CSP=default-src 'self'; img-src https:
SITE_URL=https://blog.example
BODY_MEMORY_LIMIT=14
MAX_CONNECTIONS=15
MAX_CONNECTIONS_PER_IP=16
FEED_SIZE=7
TEMPLATES_DIR=/usr/share/velmora/templates
STATIC_DIR=/usr/share/velmora/web
SHUTDOWN_TIMEOUT=17s
PAGE_SIZE=17
CACHE_PURGE_ON_WRITE=true
CACHE_SERVE_STALE_ON_ERROR=true
TLS_CERT_FILE=/etc/velmora/cert.pem
TLS_KEY_FILE=/etc/velmora/key.pem
HTTP_REDIRECT_PORT=17
UPLOAD_MAX_BYTES=0xA00001
MEDIA_DIR=/srv/blog/media
ACCESS_LOG_ENABLED=true
REUSE_PORT=1
LOGIN_RATE_LIMITER_COUNTS=failures
)");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  const Service& s = *got;
  EXPECT_EQ(s.AppPort(), 1);
  EXPECT_EQ(s.CORSAllowOrigins(), "https://a.example");
  EXPECT_EQ(s.CORSAllowMethods(), "GET,POST");
  EXPECT_EQ(s.DBDriver(), "postgres");
  EXPECT_EQ(s.DBHost(), "db.local");
  EXPECT_EQ(s.DBPort(), 2);
  EXPECT_EQ(s.DBName(), "blog");
  EXPECT_EQ(s.DBUser(), "author");
  EXPECT_EQ(s.DBPassword(), "db-secret");
  EXPECT_EQ(s.DBSSLMode(), "require");
  EXPECT_EQ(s.DBMaxOpenConns(), 3);
  EXPECT_EQ(s.DBMaxIdleConns(), 4);
  EXPECT_EQ(s.DBMaxOpenConnLifetime(), 5s);
  EXPECT_EQ(s.DBMaxIdleConnLifetime(), 6s);
  EXPECT_EQ(s.CacheDefaultDuration(), 7s);
  EXPECT_EQ(s.CacheCleanupInterval(), 8s);
  EXPECT_EQ(s.SMTPHost(), "mail.local");
  EXPECT_EQ(s.SMTPPort(), 9);
  EXPECT_EQ(s.SMTPUser(), "mailer");
  EXPECT_EQ(s.SMTPPassword(), "mail-secret");
  EXPECT_EQ(s.JWTSecretKey(), "jwt-secret");
  EXPECT_EQ(s.JWTLifeTime(), 10s);
  EXPECT_EQ(s.JWTCookie(), "token");
  EXPECT_EQ(s.BasicAuthUser(), "metrics");
  EXPECT_EQ(s.BasicAuthPassword(), "metrics-secret");
  EXPECT_EQ(s.StaticVersion(), 11);
  EXPECT_TRUE(s.LoggerStdoutEnabled());
  EXPECT_EQ(s.LoggerStdoutLevel(), "debug");
  EXPECT_TRUE(s.LoggerStdoutAddSource());
  EXPECT_TRUE(s.LoggerEmailEnabled());
  EXPECT_EQ(s.LoggerEmailLevel(), "error");
  EXPECT_TRUE(s.LoggerEmailAddSource());
  EXPECT_EQ(s.LoggerEmailSubject(), "Blog errors");
  EXPECT_EQ(s.LoggerEmailRecipient(), "ops@example.org");
  EXPECT_EQ(s.LoggerEmailMaxPerMinute(), 14);
  EXPECT_EQ(s.LoginRateLimiterMaxRequests(), 12);
  EXPECT_EQ(s.LoginRateLimiterExpiration(), 13s);
  EXPECT_EQ(s.AppHost(), "127.0.0.1");
  EXPECT_EQ(s.PublicCSP(), "default-src 'self'; img-src https:");
  EXPECT_EQ(s.SiteURL(), "https://blog.example");
  EXPECT_EQ(s.BodyMemoryLimit(), 14);
  EXPECT_EQ(s.MaxConnections(), 15);
  EXPECT_EQ(s.MaxConnectionsPerIP(), 16);
  EXPECT_EQ(s.FeedSize(), 7);
  EXPECT_EQ(s.TemplatesDir(), "/usr/share/velmora/templates");
  EXPECT_EQ(s.StaticDir(), "/usr/share/velmora/web");
  EXPECT_EQ(s.ShutdownTimeout(), 17s);
  EXPECT_EQ(s.PageSize(), 17);
  EXPECT_TRUE(s.CachePurgeOnWrite());
  EXPECT_TRUE(s.CacheServeStaleOnError());
  EXPECT_EQ(s.TLSCertFile(), "/etc/velmora/cert.pem");
  EXPECT_EQ(s.TLSKeyFile(), "/etc/velmora/key.pem");
  EXPECT_EQ(s.HTTPRedirectPort(), 17);
  EXPECT_EQ(s.UploadMaxBytes(), 10485761u);
  EXPECT_EQ(s.MediaDir(), "/srv/blog/media");
  EXPECT_TRUE(s.AccessLogEnabled());
  EXPECT_TRUE(s.ReusePort());
  EXPECT_EQ(s.LoginRateLimiterCounts(), LimiterCounts::kFailures);
}

TEST_F(LoadTest, AbsentKeysKeepZeroValues) {
  const errors::Result<Service> got = LoadText("# nothing but a comment\n\nUNKNOWN_KEY=5\n");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->AppPort(), 0);
  EXPECT_EQ(got->DBHost(), "");
  EXPECT_FALSE(got->LoggerStdoutEnabled());
  EXPECT_EQ(got->JWTLifeTime(), 0ns);
  EXPECT_EQ(got->AppHost(), "");
  EXPECT_EQ(got->PublicCSP(), "");
  EXPECT_EQ(got->SiteURL(), "");
  EXPECT_EQ(got->BodyMemoryLimit(), 0);
  EXPECT_EQ(got->MaxConnections(), 0);
  EXPECT_EQ(got->MaxConnectionsPerIP(), 0);
  EXPECT_EQ(got->FeedSize(), 0);
  EXPECT_EQ(got->TemplatesDir(), "");
  EXPECT_EQ(got->StaticDir(), "");
  EXPECT_EQ(got->ShutdownTimeout(), 0ns);
  EXPECT_EQ(got->PageSize(), 0);
  EXPECT_FALSE(got->CachePurgeOnWrite());
  EXPECT_FALSE(got->CacheServeStaleOnError());
  EXPECT_FALSE(got->TLSEnabled());
  EXPECT_FALSE(got->SecureCookie());
  EXPECT_EQ(got->HTTPRedirectPort(), 0);
  EXPECT_EQ(got->UploadMaxBytes(), 0u);
  EXPECT_EQ(got->MediaDir(), "");
  EXPECT_FALSE(got->AccessLogEnabled());
  EXPECT_FALSE(got->ReusePort());
  EXPECT_EQ(got->LoginRateLimiterCounts(), LimiterCounts::kRequests);
}

TEST_F(LoadTest, KeysMatchRegardlessOfCaseAndTheLastLineWins) {
  // Both spellings become DB_HOST, and the later line wins. 0x1F90 is 4096 + 3840 + 144 = 8080.
  const errors::Result<Service> got = LoadText("db_host=first\nDb_Host=second\napp_port=0x1F90\n");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->DBHost(), "second");
  EXPECT_EQ(got->AppPort(), 8080);
}

// Each row checks both settings, so it also shows that the one it does not touch keeps its value.
// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct OverrideCase {
  std::string name;
  std::string file;
  Env env;
  std::string want_db_host;
  uint16_t want_static_version;
};

class OverrideTest : public LoadTest, public testing::WithParamInterface<OverrideCase> {};

TEST_P(OverrideTest, EnvironmentReplacesOnlyKeysTheFileDefines) {
  const OverrideCase& c = GetParam();
  const errors::Result<Service> got = LoadText(c.file, c.env);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->DBHost(), c.want_db_host);
  EXPECT_EQ(got->StaticVersion(), c.want_static_version);
}

// Load asks only for upper-case names, so a variable called db_host is never found. STATIC_VERSION
// in the environment has no effect unless the file has that key. In the last row the file's empty
// texts are replaced before conversion, and 0x10 is read as 16.
INSTANTIATE_TEST_SUITE_P(
    Environment, OverrideTest,
    testing::Values(
        OverrideCase{"SetVariableWins", "DB_HOST=file\n", {{"DB_HOST", "env"}}, "env", 0},
        OverrideCase{
            "UpperCaseNameOverridesLowerCaseKey", "db_host=file\n", {{"DB_HOST", "env"}}, "env", 0},
        OverrideCase{
            "LowerCaseVariableDoesNotOverride", "db_host=file\n", {{"db_host", "env"}}, "file", 0},
        OverrideCase{
            "EmptyVariableDoesNotOverride", "DB_HOST=file\n", {{"DB_HOST", ""}}, "file", 0},
        OverrideCase{"KeyMissingFromFileIsNotLookedUp",
                     "DB_HOST=file\n",
                     {{"STATIC_VERSION", "7"}},
                     "file",
                     0},
        OverrideCase{"EmptyFileValueIsStillOverridden",
                     "DB_HOST=\nSTATIC_VERSION=\n",
                     {{"DB_HOST", "env"}, {"STATIC_VERSION", "0x10"}},
                     "env",
                     16}),
    [](const testing::TestParamInfo<OverrideCase>& info) { return info.param.name; });

// The file's 80 is valid on its own; the failure shows that the variable's text replaced it before
// conversion. The message names the key, not where the value came from.
TEST_F(LoadTest, OverridingValueIsConvertedLikeTheFileValue) {
  const errors::Result<Service> got = LoadText("APP_PORT=80\n", {{"APP_PORT", "http"}});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "parse APP_PORT: invalid 16-bit number \"http\"");
}

TEST_F(LoadTest, ValueExpansionUsesTheEnvironment) {
  // Covers three forms: an unset variable in a bare value expands to nothing, single quotes keep
  // the dollar sign as written, and ${WHO} is filled from the environment although the file does
  // not define WHO.
  const errors::Result<Service> got =
      LoadText("DB_HOST=ab$UNSET_IN_TEST\nDB_NAME='ab$UNSET_IN_TEST'\nDB_USER=${WHO}\n",
               {{"WHO", "author"}});
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->DBHost(), "ab");
  EXPECT_EQ(got->DBName(), "ab$UNSET_IN_TEST");
  EXPECT_EQ(got->DBUser(), "author");
}

TEST_F(LoadTest, ConversionErrorsNameTheKeyAndQuoteTheValue) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"APP_PORT=65536", "parse APP_PORT: 16-bit number \"65536\" out of range"},
      {"app_port=80a", "parse APP_PORT: invalid 16-bit number \"80a\""},
      {"LOGGER_STDOUT_ENABLED=yes", "parse LOGGER_STDOUT_ENABLED: invalid flag \"yes\""},
      {"CACHE_PURGE_ON_WRITE=on", "parse CACHE_PURGE_ON_WRITE: invalid flag \"on\""},
      {"JWT_LIFETIME=", "parse JWT_LIFETIME: invalid duration \"\""},
      {"JWT_LIFETIME=3600", "parse JWT_LIFETIME: missing unit in duration \"3600\""},
      {"UPLOAD_MAX_BYTES=10MiB", "parse UPLOAD_MAX_BYTES: invalid 32-bit number \"10MiB\""},
      {"UPLOAD_MAX_BYTES=4294967296",
       "parse UPLOAD_MAX_BYTES: 32-bit number \"4294967296\" out of range"},
      {"LOGIN_RATE_LIMITER_COUNTS=Failures",
       "parse LOGIN_RATE_LIMITER_COUNTS: invalid value \"Failures\": want requests or failures"},
  };
  for (const auto& [line, want] : cases) {
    const errors::Result<Service> got = LoadText(line + "\n");
    ASSERT_FALSE(got.has_value()) << line;
    EXPECT_EQ(got.error().Message(), want);
  }
}

TEST_F(LoadTest, AppHostIsADottedDecimalIPv4Address) {
  // Empty listens on every interface, like an absent key.
  for (const std::string host : {"", "0.0.0.0", "127.0.0.1", "192.168.10.254"}) {
    const errors::Result<Service> got = LoadText("APP_HOST=" + host + "\n");
    ASSERT_TRUE(got.has_value()) << host << ": " << got.error().Message();
    // The text is kept as written, not rebuilt from the parsed address.
    EXPECT_EQ(got->AppHost(), host);
  }
  // Host names, IPv6, shortened and zero-padded forms and a port are refused.
  for (const std::string host :
       {"localhost", "::1", "127.1", "127.0.0.01", "256.0.0.1", "1.2.3.4.5", "127.0.0.1:8080"}) {
    // The lower-case key checks in passing that the message uses the upper-case name.
    const errors::Result<Service> got = LoadText("app_host=" + host + "\n");
    ASSERT_FALSE(got.has_value()) << host;
    EXPECT_EQ(got.error().Message(), "parse APP_HOST: invalid IPv4 address \"" + host + "\"");
  }
}

TEST_F(LoadTest, SiteUrlIsASchemeHostAndPortWithoutPath) {
  const struct {
    std::string value;
    std::string want;
  } accepted[] = {
      {"", ""},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://blog.example", "https://blog.example"},
      {"https://Blog.Example:8443/", "https://Blog.Example:8443"},
      {"http://[::1]:8080", "http://[::1]:8080"},
  };
  for (const auto& c : accepted) {
    const errors::Result<Service> got = LoadText("SITE_URL=" + c.value + "\n");
    ASSERT_TRUE(got.has_value()) << c.value << ": " << got.error().Message();
    EXPECT_EQ(got->SiteURL(), c.want) << c.value;
  }
  // Another scheme, no scheme, a path, a query, a user, two slashes, a bad port.
  for (const std::string value :
       {"ftp://blog.example", "blog.example", "//blog.example", "https://blog.example/blog",
        "https://blog.example?x", "https://me@blog.example", "https://blog.example//",
        "http://blog.example:99999", "http://blog.example:", "https://", "/"}) {
    const errors::Result<Service> got = LoadText("site_url=" + value + "\n");
    ASSERT_FALSE(got.has_value()) << value;
    EXPECT_EQ(got.error().Message(),
              "parse SITE_URL: invalid site address \"" + value +
                  "\": want http:// or https://, a host and an optional port");
  }
}

// These messages lack the "parse KEY:" prefix because the check runs after the single keys have
// been converted. The fourth case shows that an empty TLS_KEY_FILE counts as not set.
TEST_F(LoadTest, TLSFilesComeInPairsAndTheRedirectNeedsThem) {
  const struct {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {"TLS_CERT_FILE=c.pem\nTLS_KEY_FILE=k.pem\n", ""},
      {"TLS_CERT_FILE=c.pem\nTLS_KEY_FILE=k.pem\nHTTP_REDIRECT_PORT=80\n", ""},
      {"TLS_CERT_FILE=c.pem\n", "TLS_CERT_FILE is set without TLS_KEY_FILE"},
      {"TLS_CERT_FILE=c.pem\nTLS_KEY_FILE=\n", "TLS_CERT_FILE is set without TLS_KEY_FILE"},
      {"TLS_KEY_FILE=k.pem\n", "TLS_KEY_FILE is set without TLS_CERT_FILE"},
      {"HTTP_REDIRECT_PORT=80\n",
       "HTTP_REDIRECT_PORT is set without TLS_CERT_FILE and TLS_KEY_FILE"},
  };
  for (const auto& c : cases) {
    const errors::Result<Service> got = LoadText(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.text << got.error().Message();
      EXPECT_TRUE(got->TLSEnabled()) << c.text;
      // SecureCookie follows TLS, with no key of its own in the file.
      EXPECT_TRUE(got->SecureCookie()) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().Message(), c.error) << c.text;
    }
  }
}

TEST_F(LoadTest, TypedValuesFromTheFile) {
  // Units may carry a fraction: 1.5h is 90 minutes.
  const errors::Result<Service> got =
      LoadText("LOGGER_STDOUT_ENABLED=\nJWT_LIFETIME=24h\nDB_MAX_IDLE_CONN_LIFETIME=1.5h\n");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_FALSE(got->LoggerStdoutEnabled());
  EXPECT_EQ(got->JWTLifeTime(), 24h);
  EXPECT_EQ(got->DBMaxIdleConnLifetime(), 90min);
}

TEST_F(LoadTest, FileErrors) {
  const errors::Result<Service> invalid = LoadText("APP_PORT=80\n# fine\n\nlonely\n");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().Message(),
            "parse " + dir_.path() + "/.env: line 4: invalid line \"lonely\"");

  const std::string missing = dir_.path() + "/missing.env";
  // The directory exists and only the file is missing, which fixes the system's error text. Load
  // adds no "parse" prefix to a failed open.
  const errors::Result<Service> absent = Load(missing, FakeEnv({}));
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().Message(), "open " + missing + ": no such file or directory");
}

TEST(FromSettingsTest, ConvertsWithoutLookingAtTheEnvironment) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread of the test reads it meanwhile
  setenv("DB_HOST", "from-env", 1);
  const errors::Result<Service> got = FromSettings({{"db_host", "x"}, {"JWT_LIFETIME", "90s"}});
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread of the test reads it meanwhile
  unsetenv("DB_HOST");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->DBHost(), "x");
  EXPECT_EQ(got->JWTLifeTime(), 90s);
}

// Init reads the real command line and may end the process, so it runs in
// the test driver config_cli_probe, in a directory of the test's own.
struct ProbeRun {
  // Stays -1 if the fork fails or a signal ends the child, so it cannot be confused with a real
  // exit status.
  int exit_status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as the empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Runs the probe in `dir` and waits for it. `env` is the child's whole environment, not an
// addition to the current one, so results do not depend on the machine.
ProbeRun RunProbe(const std::string& dir, std::vector<std::string> args, const Env& env = {}) {
  const std::string out_path = dir + "/probe.out";
  const std::string err_path = dir + "/probe.err";
  std::vector<std::string> env_strings;
  // All strings must be in place before pointers to them are taken below, because a growing vector
  // may move them.
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  args.insert(args.begin(), "config_cli_probe");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // execve finds the end of both arrays by a null pointer.
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The arrays and paths are built before the fork, so the child has little left to do but set up
  // its files and start the probe.
  const pid_t pid = fork();
  if (pid == 0) {
    // O_TRUNC matters because loops run the probe several times in one directory; without it a
    // shorter output would keep the tail of the previous one.
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) {
      // _exit skips the exit handlers and stream buffers copied from the parent, which would
      // otherwise run or be written twice. 127 differs from the 0, 1 and 2 that the tests expect.
      _exit(127);
    }
    execve(CONFIG_CLI_PROBE, argv.data(), envp.data());
    // Reached only when execve fails, as it does not return on success.
    _exit(127);
  }
  ProbeRun run;
  int status = 0;
  // Waiting for the child comes before reading the files, so the output is complete.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.exit_status = WEXITSTATUS(status);
  }
  run.out = ReadAll(out_path);
  run.err = ReadAll(err_path);
  return run;
}

bool HasLine(const std::string& text, const std::string& line) {
  // The newline put in front lets the first line match as well. Matching whole lines keeps
  // "APP_PORT=80" from being found in "APP_PORT=8080".
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

class InitTest : public testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(InitTest, ReadsDotEnvInTheWorkingDirectoryByDefault) {
  dir_.Write(".env", "APP_PORT=0x1F90\n");
  // A decoy: reading it would print 81 instead of 8080.
  dir_.Write("other.env", "APP_PORT=81\n");
  // Giving the option an empty value must act like leaving it out, in each of its spellings.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-config="}, {"-config", ""}, {"--config="}}) {
    const ProbeRun run = RunProbe(dir_.path(), args);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(HasLine(run.out, "APP_PORT=8080")) << testing::PrintToString(args) << run.out;
  }
}

TEST_F(InitTest, ConfigOptionNamesTheFile) {
  dir_.Write("other.env", "APP_PORT=81\n");
  // The relative names resolve against the child's working directory. There is no .env here, so
  // falling back to the default would end with status 1.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-config", "other.env"},
                                               {"-config=other.env"},
                                               {"--config", "other.env"},
                                               {"--config=" + dir_.path() + "/other.env"}}) {
    const ProbeRun run = RunProbe(dir_.path(), args);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(HasLine(run.out, "APP_PORT=81")) << testing::PrintToString(args) << run.out;
  }
}

TEST_F(InitTest, EnvironmentOverridesInTheRealProcess) {
  dir_.Write(".env", "db_host=file\nDB_NAME=file\nJWT_LIFETIME=1s\n");
  // DB_HOST overrides the lower-case key, the empty DB_NAME is ignored, and STATIC_VERSION is not
  // in the file, so it stays 0.
  const ProbeRun run =
      RunProbe(dir_.path(), {}, {{"DB_HOST", "env"}, {"DB_NAME", ""}, {"STATIC_VERSION", "7"}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(HasLine(run.out, "DB_HOST=env")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "DB_NAME=file")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "STATIC_VERSION=0")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "JWT_LIFETIME=1000000000")) << run.out;
}

TEST_F(InitTest, HelpPrintsUsageAndExitsZero) {
  // The directory holds no .env, so status 0 also shows that help ends the process before any file
  // is read.
  for (const char* help : {"-h", "-help", "--help"}) {
    const ProbeRun run = RunProbe(dir_.path(), {help});
    EXPECT_EQ(run.exit_status, 0) << help;
    EXPECT_NE(run.err.find("Path to .env config file"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(InitTest, BadOptionPrintsErrorAndUsageAndExitsTwo) {
  // With a valid default file in place, status 2 can only come from the option.
  dir_.Write(".env", "APP_PORT=1\n");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-port=80"}, "unknown option: -port\n"},
      {{"-config"}, "option needs a value: -config\n"},
  };
  for (const auto& [args, want_first_line] : cases) {
    const ProbeRun run = RunProbe(dir_.path(), args);
    EXPECT_EQ(run.exit_status, 2) << testing::PrintToString(args);
    // The error has to come first, ahead of the usage.
    EXPECT_TRUE(run.err.starts_with(want_first_line)) << run.err;
    EXPECT_NE(run.err.find("-config PATH"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Path to .env config file"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(InitTest, MissingDefaultFileIsReturnedAsTheOpenError) {
  const ProbeRun run = RunProbe(dir_.path(), {});
  EXPECT_EQ(run.exit_status, 1);
  // Compares the whole output, so it also shows that no usage is printed for a file error.
  EXPECT_EQ(run.err, "open ./.env: no such file or directory\n");
}

}  // namespace
}  // namespace config
