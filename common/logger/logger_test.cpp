// The process-wide logger. Init runs once per process, so every case that
// calls it runs in a child process of its own (test_support::RunInChild).
#include "common/logger/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/logger/test_support.h"

namespace logger {
namespace {

using test_support::ChildRun;
using test_support::ParseRecords;
using test_support::RunInChild;
using Report = std::vector<std::string>;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/logger_test.XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Turns a status into text, because a child process hands its findings back as a list of strings.
std::string StatusText(const errors::Status& status) {
  return status.has_value() ? "ok" : status.error().Message();
}

// Records every mail in the child and reports it as "to|subject|html|body".
class FakeSMTPClient : public SMTPClient {
 public:
  // kFail records the mail and then reports an error; kThrow throws before anything is recorded,
  // so `mails` stays empty.
  enum class Mode { kSend, kFail, kThrow };
  explicit FakeSMTPClient(Mode mode = Mode::kSend) : mode_(mode) {}
  errors::Status Send(std::string_view to, std::string_view subject, std::string_view body,
                      bool is_html) override {
    if (mode_ == Mode::kThrow) throw std::runtime_error("client broke");
    mails.push_back(std::string(to) + "|" + std::string(subject) + "|" + (is_html ? "1" : "0") +
                    "|" + std::string(body));
    if (mode_ == Mode::kFail) return errors::Fail("smtp: connection refused");
    return {};
  }
  // Filled on the mail thread without a lock, so the tests read it after Shutdown, which joins
  // that thread once the queue has drained.
  Report mails;

 private:
  Mode mode_;
};

const context::Context kCtx = context::Context::Background();

class LoggerTest : public testing::Test {
 protected:
  TempDir dir_;
};

// The state before Init has to be sampled in the same child, ahead of Init. The three calls before
// it reach the empty logger, so the single printed record must be the one logged afterwards.
TEST_F(LoggerTest, RecordsBeforeInitGoNowhere) {
  const ChildRun run = RunInChild([] {
    Report report{Default().Enabled(kError) ? "enabled" : "disabled"};
    Info(kCtx, "before");
    Error(kCtx, "before");
    Warnf(kCtx, "before %s", "init");
    report.push_back(StatusText(Init(NewConfig(WithStdoutLogEnabled(true)))));
    Info(kCtx, "after");
    return report;
  });
  ASSERT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.report, (Report{"disabled", "ok"}));
  const std::vector<boost::json::object> records = ParseRecords(run.out);
  ASSERT_EQ(records.size(), 1u) << run.out;
  EXPECT_EQ(records[0].at("msg"), "after");
}

TEST_F(LoggerTest, StdoutRecordsAtOrAboveTheThresholdWithSource) {
  const ChildRun run = RunInChild([] {
    const errors::Status status = Init(NewConfig(
        WithStdoutLogEnabled(true), WithStdoutLogLevel("WARN"), WithStdoutLogAddSource(true)));
    Info(kCtx, "below the threshold");
    const auto warn_line = std::source_location::current().line() + 1;
    Warnf(kCtx, "i18n: language %s not initialized", "en");
    const auto error_line = std::source_location::current().line() + 1;
    Error(kCtx, "select: boom");
    // kWarn + 1 is 5, between WARN (4) and ERROR (8), and so reads WARN+1; its source line is left
    // out of the comparison below.
    Default().Log(kCtx, kWarn + 1, "between", {}, std::source_location::current());
    return Report{StatusText(status), std::to_string(warn_line), std::to_string(error_line)};
  });
  ASSERT_EQ(run.exit_status, 0);
  ASSERT_EQ(run.report.size(), 3u);
  EXPECT_EQ(run.report[0], "ok");
  const std::vector<boost::json::object> records = ParseRecords(run.out);
  ASSERT_EQ(records.size(), 3u) << run.out;
  const std::vector<std::tuple<std::string, std::string, std::string>> want = {
      {"WARN", "i18n: language en not initialized", run.report[1]},
      {"ERROR", "select: boom", run.report[2]},
      {"WARN+1", "between", ""},
  };
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& [level, msg, line] = want[i];
    std::vector<std::string> keys;
    for (const auto& member : records[i]) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "source", "msg"}));
    EXPECT_EQ(records[i].at("level"), level.c_str());
    EXPECT_EQ(records[i].at("msg"), msg.c_str());
    const boost::json::object& source = records[i].at("source").as_object();
    EXPECT_TRUE(std::string(source.at("file").as_string()).ends_with("logger_test.cpp"));
    EXPECT_FALSE(source.at("function").as_string().empty());
    if (!line.empty()) {
      EXPECT_EQ(std::to_string(source.at("line").as_int64()), line);
    }
  }
}

// The second Init asks for an e-mail sink without a client, which would fail with "empty SMTP
// client" if it were carried out, so "ok" shows that its configuration was ignored. The stored
// level is still 0 (kInfo), hence the debug record at -4 is dropped and the info record carries no
// source.
TEST_F(LoggerTest, SecondInitChangesNothingAndSucceeds) {
  const ChildRun run = RunInChild([] {
    Report report{StatusText(Init(NewConfig(WithStdoutLogEnabled(true))))};
    report.push_back(
        StatusText(Init(NewConfig(WithStdoutLogEnabled(true), WithStdoutLogLevel("debug"),
                                  WithStdoutLogAddSource(true), WithEmailLogEnabled(true)))));
    report.push_back(std::to_string(Default().config().stdout_log_level));
    Default().Log(kCtx, kDebug, "debug", {}, std::source_location::current());
    Info(kCtx, "info");
    return report;
  });
  ASSERT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.report, (Report{"ok", "ok", "0"}));
  const std::vector<boost::json::object> records = ParseRecords(run.out);
  ASSERT_EQ(records.size(), 1u) << run.out;
  EXPECT_EQ(records[0].at("msg"), "info");
  EXPECT_FALSE(records[0].contains("source"));
}

// Each case gets a child of its own, since a second Init in the same process would report success
// whatever its configuration. With neither client nor recipient the client error wins, because
// Init checks the client before it builds the writer that needs a recipient.
TEST_F(LoggerTest, InitErrorsClientBeforeRecipient) {
  // O_CREAT creates the file but not its directory, so the absent directory `missing` makes open
  // fail.
  const std::string bad_path = dir_.path() + "/missing/velmora.log";
  struct Case {
    std::string name;
    std::function<Config()> config;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"NoClientNoRecipient", [] { return NewConfig(WithEmailLogEnabled(true)); },
       "empty SMTP client"},
      {"NoClient",
       [] { return NewConfig(WithEmailLogEnabled(true), WithEmailRecipient("ops@example.org")); },
       "empty SMTP client"},
      {"NoRecipient",
       [] {
         return NewConfig(WithEmailLogEnabled(true),
                          WithSMTPClient(std::make_shared<FakeSMTPClient>()));
       },
       "empty recipient"},
      {"EmailSinkOff", [] { return NewConfig(WithEmailRecipient("")); }, "ok"},
      {"FileCannotBeOpened",
       [bad_path] {
         Config config;
         config.file_log_enabled = true;
         config.filepath = bad_path;
         return config;
       },
       "open " + bad_path + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    const ChildRun run = RunInChild([&c] { return Report{StatusText(Init(c.config()))}; });
    EXPECT_EQ(run.report, Report{c.want}) << c.name;
  }
}

// Init builds standard output, fails on the file and returns before the e-mail step. The error
// record is therefore printed but not mailed, and Shutdown finds no queue to stop.
TEST_F(LoggerTest, FailedInitKeepsTheSinksBuiltBeforeTheFailure) {
  const std::string bad_path = dir_.path() + "/missing/velmora.log";
  const ChildRun run = RunInChild([&bad_path] {
    const auto client = std::make_shared<FakeSMTPClient>();
    Config config = NewConfig(WithStdoutLogEnabled(true), WithEmailLogEnabled(true),
                              WithEmailRecipient("ops@example.org"), WithSMTPClient(client));
    config.file_log_enabled = true;
    config.filepath = bad_path;
    Report report{StatusText(Init(config))};
    Error(kCtx, "still printed");
    Shutdown();
    report.push_back(std::to_string(client->mails.size()));
    return report;
  });
  EXPECT_EQ(run.report, (Report{"open " + bad_path + ": no such file or directory", "0"}));
  const std::vector<boost::json::object> records = ParseRecords(run.out);
  ASSERT_EQ(records.size(), 1u) << run.out;
  EXPECT_EQ(records[0].at("msg"), "still printed");
}

// The first round starts without a file and checks its creation; the second starts with one line
// in place and checks that it survives in front of the new record.
TEST_F(LoggerTest, FileSinkCreatesWith0644AndAppends) {
  const std::string path = dir_.path() + "/velmora.log";
  const std::string existing = dir_.path() + "/existing.log";
  std::ofstream(existing) << "kept\n";
  for (const std::string& file : {path, existing}) {
    const ChildRun run = RunInChild([&file] {
      // The file is created with 0644 minus the umask bits; 022 clears none of them, whereas an
      // inherited 077 would leave 0600.
      umask(022);
      Config config;
      config.file_log_enabled = true;
      config.file_log_level = kWarn;
      config.filepath = file;
      Report report{StatusText(Init(config))};
      Info(kCtx, "below");
      Error(kCtx, "to the file");
      return report;
    });
    EXPECT_EQ(run.report, Report{"ok"});
    EXPECT_EQ(run.out, "");
    const std::string text = ReadAll(file);
    const std::string prefix = file == existing ? "kept\n" : "";
    ASSERT_TRUE(text.starts_with(prefix)) << text;
    const std::vector<boost::json::object> records = ParseRecords(text.substr(prefix.size()));
    ASSERT_EQ(records.size(), 1u) << text;
    EXPECT_EQ(records[0].at("msg"), "to the file");
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Two records at levels 0 and 8 meet two sinks with separate thresholds. In the offset case warn+4
// is 4 + 4 = 8 and ERROR-4 is 8 - 4 = 4, so the info record stays below both and the error record
// reaches both.
TEST_F(LoggerTest, EachSinkHasItsOwnThreshold) {
  struct Case {
    std::string name;
    std::string stdout_level;
    std::string email_level;
    std::vector<std::string> want_printed;
    std::vector<std::string> want_mailed;
  };
  const std::vector<Case> cases = {
      {"InfoMailedNotPrinted", "error", "info", {"error record"}, {"info record", "error record"}},
      {"InfoPrintedNotMailed", "info", "error", {"info record", "error record"}, {"error record"}},
      {"OffsetThresholds", "warn+4", "ERROR-4", {"error record"}, {"error record"}},
  };
  for (const Case& c : cases) {
    const ChildRun run = RunInChild([&c] {
      const auto client = std::make_shared<FakeSMTPClient>();
      Report report{StatusText(Init(NewConfig(
          WithStdoutLogEnabled(true), WithStdoutLogLevel(c.stdout_level), WithEmailLogEnabled(true),
          WithEmailLogLevel(c.email_level), WithEmailSubject("Blog log"),
          WithEmailRecipient("ops@example.org"), WithSMTPClient(client))))};
      Info(kCtx, "info record");
      Error(kCtx, "error record");
      Shutdown();  // the mail thread has sent all it had
      report.insert(report.end(), client->mails.begin(), client->mails.end());
      return report;
    });
    ASSERT_FALSE(run.report.empty()) << c.name;
    EXPECT_EQ(run.report[0], "ok") << c.name;
    std::vector<std::string> printed;
    for (const auto& record : ParseRecords(run.out))
      printed.emplace_back(record.at("msg").as_string());
    EXPECT_EQ(printed, c.want_printed) << c.name;
    ASSERT_EQ(run.report.size(), 1 + c.want_mailed.size()) << c.name;
    for (size_t i = 0; i < c.want_mailed.size(); ++i) {
      const std::string& mail = run.report[1 + i];
      // The fake client's own layout: recipient, subject, 0 for plain text, then the body.
      const std::string head = "ops@example.org|Blog log|0|";
      ASSERT_TRUE(mail.starts_with(head)) << mail;
      const std::string body = mail.substr(head.size());
      // The body is the record as indented JSON, beginning with the time and ending with the
      // message, and it must parse as a whole.
      EXPECT_TRUE(body.starts_with("{\n    \"time\": \"")) << body;
      EXPECT_TRUE(body.ends_with("\",\n    \"msg\": \"" + c.want_mailed[i] + "\"\n}\n")) << body;
      EXPECT_EQ(boost::json::parse(body).at("msg"), c.want_mailed[i].c_str());
    }
  }
}

// Breaks one sink at a time, first e-mail and then standard output, and checks that the other sink
// still gets both records.
TEST_F(LoggerTest, FailingSinkLosesOnlyItsOwnRecord) {
  const std::string log_path = dir_.path() + "/velmora.log";
  // A client that throws does so on the mail thread, where an exception that escaped would
  // terminate the child before it could report.
  for (const auto mode : {FakeSMTPClient::Mode::kFail, FakeSMTPClient::Mode::kThrow}) {
    const ChildRun run = RunInChild([mode] {
      const auto client = std::make_shared<FakeSMTPClient>(mode);
      Report report{StatusText(
          Init(NewConfig(WithStdoutLogEnabled(true), WithEmailLogEnabled(true),
                         WithEmailRecipient("ops@example.org"), WithSMTPClient(client))))};
      Error(kCtx, "first");
      Error(kCtx, "second");
      Shutdown();
      report.push_back("returned");
      // A failed send does not stop the mail thread from trying the next.
      if (mode == FakeSMTPClient::Mode::kFail)
        report.push_back(std::to_string(client->mails.size()));
      return report;
    });
    // The count of mails is reported for kFail alone, because a throwing client records none.
    const Report want = mode == FakeSMTPClient::Mode::kFail ? Report{"ok", "returned", "2"}
                                                            : Report{"ok", "returned"};
    EXPECT_EQ(run.report, want);
    EXPECT_EQ(ParseRecords(run.out).size(), 2u) << run.out;
  }

  // Standard output is a pipe whose reader is gone: the write fails, the
  // process lives on and the file sink still gets every record.
  const ChildRun run = RunInChild([&log_path] {
    // dup2 makes standard output the write end of the pipe. Once fds[0] is closed nothing can read
    // from it, so a write fails with EPIPE and raises SIGPIPE, which by default kills the process;
    // closing fds[1] only drops the spare descriptor.
    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[1], STDOUT_FILENO) < 0) return Report{"no pipe"};
    close(fds[0]);
    close(fds[1]);
    Config config = NewConfig(WithStdoutLogEnabled(true));
    config.file_log_enabled = true;
    config.filepath = log_path;
    Report report{StatusText(Init(config))};
    Error(kCtx, "first");
    Error(kCtx, "second");
    report.push_back("survived");
    return report;
  });
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.report, (Report{"ok", "survived"}));
  EXPECT_EQ(ParseRecords(ReadAll(log_path)).size(), 2u);
}

// Stands in for a mail server that accepts and says nothing: every send waits
// at the gate until the test opens it, or fails after `limit`.
class SilentSMTPClient : public SMTPClient {
 public:
  explicit SilentSMTPClient(std::chrono::milliseconds limit) : limit_(limit) {}
  errors::Status Send(std::string_view, std::string_view, std::string_view body, bool) override {
    // Counted before the wait, so that a send still held at the gate shows up in Calls.
    calls_.fetch_add(1);
    if (!gate.Wait(limit_)) return errors::Fail("the server never answered");
    const std::string msg(boost::json::parse(body).at("msg").as_string());
    // Written at once, so the test sees it even if the process exits next.
    const std::string line = "mailed " + msg + "\n";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) return errors::Fail("write");
    const std::lock_guard lock(mu_);
    mailed_.push_back(msg);
    return {};
  }
  int Calls() const { return calls_.load(); }
  Report Mailed() const {
    const std::lock_guard lock(mu_);
    return mailed_;
  }

  test_support::Gate gate;

 private:
  const std::chrono::milliseconds limit_;
  std::atomic<int> calls_ = 0;
  mutable std::mutex mu_;
  Report mailed_;
};

// Mails from level error upwards and prints to standard output as well, so a test can set what was
// mailed against what was printed.
errors::Status InitWithMail(std::shared_ptr<SMTPClient> client) {
  return Init(NewConfig(WithStdoutLogEnabled(true), WithEmailLogEnabled(true),
                        WithEmailLogLevel("error"), WithEmailRecipient("ops@example.org"),
                        WithSMTPClient(std::move(client))));
}

// With the gate closed the mail thread can be inside one send at most, so the count is 0 or 1
// depending on whether it has started. Had Error sent the mails itself, both calls would have been
// made by then and the count would be 2.
TEST_F(LoggerTest, LoggingDoesNotWaitForTheMailServer) {
  const ChildRun run = RunInChild([] {
    const auto client = std::make_shared<SilentSMTPClient>(std::chrono::seconds(5));
    Report report{StatusText(InitWithMail(client))};
    Error(kCtx, "first");
    Error(kCtx, "second");
    // Logged inside the mail call, each would have waited out the limit.
    report.push_back(client->Calls() <= 1 ? "did not wait" : "waited for the server");
    // Opened before Shutdown, which would otherwise wait out its drain bound with the first mail
    // still held. Records leave the queue in the order logged, so `first` is mailed before
    // `second`.
    client->gate.Open();
    Shutdown();
    const Report mailed = client->Mailed();
    report.insert(report.end(), mailed.begin(), mailed.end());
    return report;
  });
  EXPECT_EQ(run.report, (Report{"ok", "did not wait", "first", "second"}));
  EXPECT_EQ(ParseRecords(run.out).size(), 2u) << run.out;
}

TEST_F(LoggerTest, ExitSendsWhatIsQueuedOrGivesUpWithinItsBound) {
  struct Case {
    std::string name;
    bool server_answers;
    std::string want_stderr;
  };
  const std::vector<Case> cases = {
      {"ServerAnswers", true, "mailed one\nmailed two\nmailed three\n"},
      {"ServerSilent", false, "logger: 3 e-mail records not sent before exit\n"},
  };
  for (const Case& c : cases) {
    const std::string err_path = dir_.path() + "/" + c.name + ".err";
    const ChildRun run = RunInChild([&c, &err_path] {
      const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err_fd < 0 || dup2(err_fd, STDERR_FILENO) < 0) return Report{"no stderr file"};
      const auto client = std::make_shared<SilentSMTPClient>(std::chrono::seconds(60));
      if (c.server_answers) client->gate.Open();
      if (!InitWithMail(client)) return Report{"init failed"};
      for (const char* msg : {"one", "two", "three"}) Error(kCtx, msg);
      std::exit(0);  // NOLINT(concurrency-mt-unsafe): as the server does when it stops serving
    });
    // A child that hung in exit would have been killed (-1).
    EXPECT_EQ(run.exit_status, 0) << c.name;
    EXPECT_EQ(run.report, Report{}) << c.name;
    EXPECT_EQ(ReadAll(err_path), c.want_stderr) << c.name;
  }
}

// Standard output is written by a writer thread: whatever way the process
// ends, records queued before it are written, and a line written beside the
// logger after a Flush (the fatal start-up line) comes after them.
TEST_F(LoggerTest, QueuedRecordsAreWrittenBeforeTheProcessEnds) {
  struct Case {
    std::string name;
    std::function<void()> end;
  };
  const std::vector<Case> cases = {
      // NOLINTNEXTLINE(concurrency-mt-unsafe): each case runs in a forked child of its own
      {"exit", [] { std::exit(0); }},
      {"Shutdown then _Exit",
       [] {
         Shutdown();
         std::_Exit(0);
       }},
      {"Flush, a direct line, _Exit",
       [] {
         Flush();
         const std::string_view line = "{\"msg\":\"direct\"}\n";
         if (write(STDOUT_FILENO, line.data(), line.size()) < 0) std::_Exit(3);
         std::_Exit(0);
       }},
  };
  constexpr int kRecords = 2000;
  for (const Case& c : cases) {
    const ChildRun run = RunInChild([&c] {
      if (!Init(NewConfig(WithStdoutLogEnabled(true)))) return Report{"init failed"};
      for (int i = 0; i < kRecords; ++i) Info(kCtx, std::to_string(i));
      c.end();
      return Report{"did not end"};
    });
    EXPECT_EQ(run.exit_status, 0) << c.name;
    const std::vector<boost::json::object> records = ParseRecords(run.out);
    std::vector<std::string> got;
    for (const auto& record : records) got.emplace_back(record.at("msg").as_string());
    std::vector<std::string> want;
    for (int i = 0; i < kRecords; ++i) want.push_back(std::to_string(i));
    if (c.name.starts_with("Flush")) want.emplace_back("direct");
    EXPECT_EQ(got, want) << c.name;
  }
}

// A stop's watchdog ends the process past the stop's own deadline: with
// standard output and the mail server both stuck, Shutdown ends within its
// bound, not within the bound once for each.
TEST_F(LoggerTest, ShutdownKeepsOneDeadlineForEveryQueue) {
  using std::chrono::milliseconds;
  const ChildRun run = RunInChild([] {
    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[1], STDOUT_FILENO) < 0) return Report{"no pipe"};
    fcntl(fds[1], F_SETPIPE_SZ, 4096);  // full after a few records; nobody reads fds[0]
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, STDERR_FILENO) < 0) return Report{"no /dev/null"};
    const auto client = std::make_shared<SilentSMTPClient>(std::chrono::seconds(60));
    if (!InitWithMail(client)) return Report{"init failed"};
    for (int i = 0; i < 100; ++i) Error(kCtx, "record " + std::to_string(i));
    const auto start = std::chrono::steady_clock::now();
    Shutdown(milliseconds(2000));
    const auto took = std::chrono::steady_clock::now() - start;
    return Report{std::to_string(std::chrono::duration_cast<milliseconds>(took).count())};
  });
  ASSERT_EQ(run.report.size(), 1u) << testing::PrintToString(run.report);
  // Each queue waiting out the bound on its own would take 4 s.
  EXPECT_LT(std::stoi(run.report[0]), 3000) << "ms";
}

TEST_F(LoggerTest, ContextAttributesFollowTheMessage) {
  const ChildRun run = RunInChild([] {
    const Report report{StatusText(Init(NewConfig(WithStdoutLogEnabled(true))))};
    const context::Context ctx =
        kCtx.WithValue<CtxAttrKey>(std::vector<Attr>{{"request_id", "r-7"}, {"path", "/admin"}});
    Info(ctx, "with attributes");
    return report;
  });
  EXPECT_EQ(run.report, Report{"ok"});
  const std::vector<boost::json::object> records = ParseRecords(run.out);
  ASSERT_EQ(records.size(), 1u) << run.out;
  std::vector<std::string> keys;
  for (const auto& member : records[0]) keys.emplace_back(member.key());
  // Context attributes come last, in the order of their list, and there is no source member
  // because this sink does not record it.
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "request_id", "path"}));
  EXPECT_EQ(records[0].at("request_id"), "r-7");
}

TEST(AttrFromCtxTest, OnlyAListOfAttributesCounts) {
  EXPECT_TRUE(AttrFromCtx(kCtx).empty());
  // A string under the right key fails the cast to a list of attributes and counts as none.
  EXPECT_TRUE(AttrFromCtx(kCtx.WithValue<CtxAttrKey>(std::string("not a list"))).empty());
  const std::vector<Attr> got =
      AttrFromCtx(kCtx.WithValue<CtxAttrKey>(std::vector<Attr>{{"k", 1}}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, "k");
  EXPECT_EQ(got[0].value, 1);
}

// Four threads log 200 records each, so 800 lines must come out and parse. If two records were
// mixed within a line, its JSON would break or the count would be off.
TEST_F(LoggerTest, ConcurrentRecordsOfOneSinkNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  const ChildRun run = RunInChild([] {
    const Report report{StatusText(Init(NewConfig(WithStdoutLogEnabled(true))))};
    const std::string long_message(3000, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&long_message] {
        for (int i = 0; i < kRecords; ++i) Info(kCtx, long_message);
      });
    }
    for (std::thread& thread : threads) thread.join();
    return report;
  });
  EXPECT_EQ(run.report, Report{"ok"});
  EXPECT_EQ(ParseRecords(run.out).size(), static_cast<size_t>(kThreads * kRecords));
}

TEST(StdoutCaptureTest, TakesWhatWasWrittenSinceTheLastTake) {
  // Check after the capture ends: failure messages also go to standard output.
  std::vector<std::string> taken;
  {
    test_support::StdoutCapture capture;
    std::printf("first\n");
    // printf buffers while write goes straight to the descriptor, so without the flush `second`
    // could land ahead of `first`.
    std::fflush(stdout);
    if (write(STDOUT_FILENO, "second\n", 7) != 7) taken.push_back("write failed");
    taken.push_back(capture.Take());
    std::printf("third\n");
    // There is no flush this time: Take has to bring out the buffered text itself. The Take after
    // it finds nothing new and gives an empty text.
    taken.push_back(capture.Take());
    taken.push_back(capture.Take());
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"first\nsecond\n", "third\n", ""}));
}

}  // namespace
}  // namespace logger
