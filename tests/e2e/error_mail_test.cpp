// Error records as mail: the real binary with the e-mail sink on, talking to
// the SMTP peer of scripts/test-env.d/20-smtp.sh over STARTTLS. A failing
// page request mails its one error record; an information record does not.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>

#include <boost/json.hpp>

#include "common/logger/test_support.h"
#include "tests/support/held_relay.h"
#include "tests/support/http_client.h"
#include "tests/support/pg.h"
#include "tests/support/statement_log.h"
#include "tests/support/velmora_server.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
namespace fs = std::filesystem;
namespace json = boost::json;

std::string UniqueRecipient() {
  return "errors-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device()()) +
         "@velmora.test";
}

// The records of one level among the JSON lines the server printed.
std::vector<json::object> RecordsAt(const std::string& out, std::string_view level) {
  std::vector<json::object> records;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    boost::system::error_code ec;
    json::value record = json::parse(line, ec);
    if (ec || !record.is_object()) continue;
    const json::value* record_level = record.as_object().if_contains("level");
    if (record_level != nullptr && record_level->is_string() && record_level->as_string() == level)
      records.push_back(record.as_object());
  }
  return records;
}

// The server's log once it holds `count` records of `level`, or after 5 s.
std::string LogWith(VelmoraServer& server, size_t count, std::string_view level) {
  return server.StdoutOnce(
      [&](const std::string& out) { return RecordsAt(out, level).size() >= count; });
}

// Renames the article table for as long as it lives, so that every page
// that reads articles fails in the database.
class MissingArticleTable {
 public:
  explicit MissingArticleTable(TestDatabase& db) : db_(db) {
    db_.Exec("ALTER TABLE article RENAME TO article_gone");
  }
  ~MissingArticleTable() {
    try {
      db_.Exec("ALTER TABLE IF EXISTS article_gone RENAME TO article");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "restoring the article table: " << e.what();
    }
  }
  MissingArticleTable(const MissingArticleTable&) = delete;
  MissingArticleTable& operator=(const MissingArticleTable&) = delete;

 private:
  TestDatabase& db_;
};

struct Mail {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // with LF line ends, as the sender wrote it

  std::string Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return "<none>";
  }
};

Mail ParseMail(const std::string& raw) {
  Mail mail;
  const size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return mail;
  std::istringstream head(raw.substr(0, head_end));
  for (std::string line; std::getline(head, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(": ");
    if (colon != std::string::npos)
      mail.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  mail.body = std::regex_replace(raw.substr(head_end + 4), std::regex("\r\n"), "\n");
  return mail;
}

class ErrorMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Reset();
    spool_ = RequiredEnv("VELMORA_TEST_SMTP_SPOOL");
    user_ = RequiredEnv("VELMORA_TEST_SMTP_USER");
  }

  std::map<std::string, std::string> MailSettings() const {
    auto settings = DefaultSettings(FreePort());
    settings["LOGGER_EMAIL_ENABLED"] = "true";
    settings["LOGGER_EMAIL_LEVEL"] = "ERROR";
    settings["LOGGER_EMAIL_RECIPIENT"] = recipient_;
    settings["LOGGER_EMAIL_SUBJECT"] = "Velmora error report";
    settings["SMTP_HOST"] = "localhost";
    settings["SMTP_PORT"] = RequiredEnv("VELMORA_TEST_SMTP_PORT");
    settings["SMTP_USER"] = user_;
    settings["SMTP_PASSWORD"] = RequiredEnv("VELMORA_TEST_SMTP_PASSWORD");
    return settings;
  }

  // A server that mails to the peer over STARTTLS, trusting the peer's CA.
  DeploymentOptions MailingOptions() const {
    DeploymentOptions options;
    options.settings = MailSettings();
    options.environment["SSL_CERT_FILE"] = RequiredEnv("VELMORA_TEST_SMTP_CA");
    return options;
  }

  fs::path Spooled(std::string_view extension) const {
    return fs::path(spool_) / (recipient_ + std::string(extension));
  }
  // The n-th mail to this test's recipient, counting from 1.
  fs::path SpooledMail(int n) const { return Spooled("." + std::to_string(n) + ".eml"); }

  // The peer writes the numbered copy last, once the message and its
  // envelope are whole.
  bool WaitForMail(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return logger::test_support::WaitUntil([&] { return fs::exists(SpooledMail(n)); }, timeout);
  }

  // The "msg" of the record that the n-th mail carries.
  std::string MailedMessage(int n) const {
    boost::system::error_code ec;
    const json::value record = json::parse(ParseMail(ReadFile(SpooledMail(n))).body, ec);
    if (ec || !record.is_object() || !record.as_object().contains("msg")) return "<not a record>";
    return std::string(record.at("msg").as_string());
  }

  TestDatabase db_;
  std::string spool_;
  std::string user_;
  const std::string recipient_ = UniqueRecipient();
};

TEST_F(ErrorMailTest, FailingPageMailsItsErrorRecordAndInfoRecordsStayUnmailed) {
  VelmoraServer server(MailingOptions());
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();

  // A body the sign-in page cannot read is logged at information level.
  const HttpResponse unreadable = Send(
      server.Port(),
      HttpRequest{"POST", "/admin/login", {{"Content-Type", "text/plain"}}, "username=author"});
  EXPECT_EQ(unreadable.status, 500);
  ASSERT_EQ(RecordsAt(LogWith(server, 1, "INFO"), "INFO").size(), 1u) << server.Process().Stdout();

  {
    const MissingArticleTable missing(db_);
    EXPECT_EQ(Get(server.Port(), "/").status, 500);
  }
  ASSERT_TRUE(WaitForMail(1)) << server.Process().Stdout();

  // Mails go out in the order logged, so the first mail being the error
  // record proves the information record before it was not mailed. One
  // error record printed means one mail, and the mail must be that record.
  const auto errors = RecordsAt(LogWith(server, 1, "ERROR"), "ERROR");
  ASSERT_EQ(errors.size(), 1u) << server.Process().Stdout();
  const Mail mail = ParseMail(ReadFile(SpooledMail(1)));
  EXPECT_EQ(mail.Header("To"), recipient_);
  EXPECT_EQ(mail.Header("From"), user_);
  EXPECT_EQ(mail.Header("Subject"), "Velmora error report");
  EXPECT_EQ(mail.Header("Content-Type"), "text/plain; charset=\"UTF-8\"");

  boost::system::error_code ec;
  const json::value body = json::parse(mail.body, ec);
  ASSERT_FALSE(ec) << mail.body;
  ASSERT_TRUE(body.is_object()) << mail.body;
  const json::object& record = body.as_object();
  EXPECT_EQ(record.at("level"), "ERROR");
  ASSERT_TRUE(record.contains("msg"));
  EXPECT_THAT(std::string(record.at("msg").as_string()), HasSubstr("article"));
  EXPECT_EQ(record.at("msg"), errors[0].at("msg"));
  EXPECT_TRUE(record.contains("time"));

  // Re-indented: braces on lines of their own, every member on its own line
  // four spaces in, and the record's own line feed kept before the line end
  // that closes every message body.
  ASSERT_TRUE(mail.body.ends_with("}\n\n")) << mail.body;
  std::vector<std::string> lines;
  std::istringstream text(mail.body.substr(0, mail.body.size() - 1));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), record.size() + 2) << mail.body;
  EXPECT_EQ(lines.front(), "{");
  EXPECT_EQ(lines.back(), "}");
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"(    "[a-z_]+": [^ ].*)"))) << lines[i];
  }

  const json::object envelope = json::parse(ReadFile(Spooled(".json"))).as_object();
  EXPECT_EQ(envelope.at("secure"), true);  // STARTTLS, then AUTH LOGIN
  EXPECT_EQ(envelope.at("mailFrom").at("address"), user_.c_str());
  EXPECT_EQ(envelope.at("rcptTo").at(0).at("address"), recipient_.c_str());

  // A page that works again mails nothing: the next mail is the error of a
  // later failing request (a page not in the cache yet, as "/" now is).
  EXPECT_EQ(Get(server.Port(), "/").status, 200);
  {
    const MissingArticleTable missing(db_);
    EXPECT_EQ(Get(server.Port(), "/article/marker").status, 500);
  }
  ASSERT_TRUE(WaitForMail(2)) << server.Process().Stdout();
  const auto later_errors = RecordsAt(LogWith(server, 2, "ERROR"), "ERROR");
  ASSERT_EQ(later_errors.size(), 2u) << server.Process().Stdout();
  EXPECT_EQ(MailedMessage(2), std::string(later_errors[1].at("msg").as_string()));
}

// The mail server accepts and then says nothing (a relay that holds the
// connection in front of the real peer): requests that log errors must not
// wait for it, and their mails go out once it answers.
TEST_F(ErrorMailTest, SilentMailServerDoesNotSlowRequestsAndMailsFollowOnceItAnswers) {
  constexpr int kRequests = 50;
  HeldRelay relay(std::stoi(RequiredEnv("VELMORA_TEST_SMTP_PORT")));
  DeploymentOptions mailing_options;
  mailing_options.settings = MailSettings();
  mailing_options.settings["SMTP_PORT"] = std::to_string(relay.Port());
  mailing_options.settings["LOGGER_EMAIL_MAX_PER_MINUTE"] = std::to_string(kRequests);
  mailing_options.environment["SSL_CERT_FILE"] = RequiredEnv("VELMORA_TEST_SMTP_CA");
  VelmoraServer mailing(mailing_options);
  ASSERT_TRUE(mailing.Start()) << mailing.Process().Stderr();
  DeploymentOptions plain_options;
  plain_options.settings = DefaultSettings(FreePort());
  VelmoraServer plain(plain_options);
  ASSERT_TRUE(plain.Start()) << plain.Process().Stderr();

  const MissingArticleTable missing(db_);
  // Each request must fail with 500 well within a reply limit of the mail
  // client; one that hangs stops the batch.
  const auto time_failing_requests = [](int port) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) {
      const HttpResponse response =
          Send(port, HttpRequest{"GET", "/", {}, ""}, std::chrono::seconds(3));
      if (response.status != 500) {
        ADD_FAILURE() << "request " << i << " answered " << response.status;
        break;
      }
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  };
  time_failing_requests(plain.Port());  // warms both the database and the page
  const auto without_mail = time_failing_requests(plain.Port());
  const auto with_silent_mail = time_failing_requests(mailing.Port());
  std::cout << kRequests << " failing requests: " << without_mail.count() << " ms without mail, "
            << with_silent_mail.count() << " ms with a silent mail server\n";
  // The mail thread did reach the server, which has said nothing yet.
  EXPECT_EQ(relay.Accepted(), 1);
  EXPECT_FALSE(fs::exists(SpooledMail(1)));
  EXPECT_LE(with_silent_mail, 2 * without_mail + std::chrono::milliseconds(250));

  relay.Open();
  ASSERT_TRUE(WaitForMail(kRequests, std::chrono::seconds(60)))
      << relay.Accepted() << " connections\n"
      << mailing.Process().Stderr();
  const auto errors = RecordsAt(LogWith(mailing, kRequests, "ERROR"), "ERROR");
  ASSERT_EQ(errors.size(), static_cast<size_t>(kRequests));
  for (int n = 1; n <= kRequests; ++n) {
    EXPECT_EQ(MailedMessage(n), std::string(errors[n - 1].at("msg").as_string())) << n;
  }
  EXPECT_EQ(mailing.Process().Stderr(), "");  // nothing dropped
}

// A stop signal with an error mail still queued: the mail goes out within
// SHUTDOWN_TIMEOUT (here once the silent mail server answers, after the
// signal), or is counted as unsent when the timeout passes first; either
// way the process exits 0.
TEST_F(ErrorMailTest, StopSignalGivesQueuedMailTheRestOfTheShutdownTimeout) {
  struct Case {
    std::string name;
    std::string timeout;
    bool mail_server_answers;
  };
  for (const Case& c : {Case{"answers", "20s", true}, Case{"stays silent", "300ms", false}}) {
    SCOPED_TRACE(c.name);
    HeldRelay relay(std::stoi(RequiredEnv("VELMORA_TEST_SMTP_PORT")));
    DeploymentOptions options = MailingOptions();
    options.settings["SMTP_PORT"] = std::to_string(relay.Port());
    options.settings["SHUTDOWN_TIMEOUT"] = c.timeout;
    VelmoraServer server(options);
    ASSERT_TRUE(server.Start()) << server.Process().Stderr();
    {
      const MissingArticleTable missing(db_);
      ASSERT_EQ(Get(server.Port(), "/").status, 500);
    }
    ASSERT_TRUE(logger::test_support::WaitUntil([&] { return relay.Accepted() == 1; }))
        << "no mail was tried";

    ASSERT_EQ(kill(server.Process().Pid(), SIGTERM), 0);
    // The signal is taken once the listener is gone.
    ASSERT_TRUE(logger::test_support::WaitUntil(
        [&] { return !WaitForPort(server.Port(), std::chrono::milliseconds(1)); }));
    if (c.mail_server_answers) relay.Open();
    EXPECT_EQ(server.Process().Wait(std::chrono::seconds(30)), 0) << server.Process().Stderr();
    if (c.mail_server_answers) {
      EXPECT_TRUE(fs::exists(SpooledMail(1)));
      EXPECT_EQ(server.Process().Stderr(), "");
    } else {
      EXPECT_THAT(server.Process().Stderr(),
                  HasSubstr("logger: 1 e-mail record not sent before exit"));
    }
  }
}

// A path parameter that is not UTF-8 names nothing: anonymous requests for it
// must not reach the database, whose refusal would be logged and mailed.
TEST_F(ErrorMailTest, RouteParametersThatAreNotUtf8AreNotFoundWithoutAStatementOrAMail) {
  VelmoraServer server(MailingOptions());
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();

  StatementLog log(db_);
  constexpr int kRequests = 100;
  const char* const targets[] = {"/article/%ff", "/tag/%ff", "/article/ok%C3", "/tag/%ED%A0%80"};
  for (int i = 0; i < kRequests; ++i) {
    const char* target = targets[i % std::size(targets)];
    const HttpResponse response = Get(server.Port(), target);
    if (response.status != 404) {
      ADD_FAILURE() << target << " answered " << response.status;
      break;
    }
  }
  const std::vector<Statement> statements = log.Since();
  EXPECT_EQ(Texts(statements), "");
  const std::string logged = server.Process().Stdout();
  EXPECT_EQ(logged, "");  // nothing logged, so nothing mailed
  // A failing request after them is the first mail the peer gets.
  {
    const MissingArticleTable missing(db_);
    EXPECT_EQ(Get(server.Port(), "/").status, 500);
  }
  ASSERT_TRUE(WaitForMail(1)) << server.Process().Stdout();
  EXPECT_THAT(MailedMessage(1), HasSubstr("article"));
  std::cout << kRequests << " requests for parameters that are not UTF-8: " << statements.size()
            << " statements, " << RecordsAt(logged, "ERROR").size() << " error records (mails)\n";
}

// The request ids of the error records the server printed, in order.
std::vector<std::string> ErrorRequestIds(const std::string& out) {
  std::vector<std::string> ids;
  for (const json::object& record : RecordsAt(out, "ERROR")) {
    const json::value* id = record.if_contains("request_id");
    ids.push_back(id != nullptr && id->is_string() ? std::string(id->as_string()) : "<none>");
  }
  return ids;
}

// The request id of the record the n-th mail carries, and the body's first
// line when it is a note before the record.
std::pair<std::string, std::string> MailedRequestIdAndNote(const std::string& body) {
  std::string record_text = body;
  std::string note;
  if (!body.starts_with("{")) {
    const size_t end = body.find("\n\n");
    note = body.substr(0, end);
    record_text = end == std::string::npos ? "" : body.substr(end + 2);
  }
  boost::system::error_code ec;
  const json::value record = json::parse(record_text, ec);
  if (ec || !record.is_object() || !record.as_object().contains("request_id")) {
    return {"<not a record>", note};
  }
  return {std::string(record.at("request_id").as_string()), note};
}

// 100 anonymous requests that each log an error send the limit's 10 mails;
// the rest are left out, and the first mail once the minute has passed says
// how many.
TEST_F(ErrorMailTest, ErrorFloodSendsTenMailsAMinuteAndTheNextMailCountsTheRest) {
  constexpr int kRequests = 100;
  constexpr int kLimit = 10;  // the default
  VelmoraServer server(MailingOptions());
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();

  const MissingArticleTable missing(db_);
  for (int i = 0; i < kRequests; ++i) {
    const HttpResponse response = Get(server.Port(), "/");
    if (response.status != 500) {
      ADD_FAILURE() << "request " << i << " answered " << response.status;
      break;
    }
  }
  ASSERT_TRUE(WaitForMail(kLimit)) << server.Process().Stderr();
  const auto start = std::chrono::steady_clock::now();
  // A failing request now and then until the minute since the first mail
  // has passed and one more mail goes out; bounded well past the minute.
  int later_requests = 0;
  while (!fs::exists(SpooledMail(kLimit + 1)) &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(90)) {
    EXPECT_EQ(Get(server.Port(), "/").status, 500);
    ++later_requests;
    WaitForMail(kLimit + 1, std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(WaitForMail(kLimit + 1)) << server.Process().Stderr();

  const std::vector<std::string> ids =
      ErrorRequestIds(LogWith(server, kRequests + later_requests, "ERROR"));
  ASSERT_EQ(ids.size(), static_cast<size_t>(kRequests + later_requests));
  for (int n = 1; n <= kLimit; ++n) {
    const auto [id, note] = MailedRequestIdAndNote(ParseMail(ReadFile(SpooledMail(n))).body);
    EXPECT_EQ(id, ids[n - 1]) << n;
    EXPECT_EQ(note, "") << n;
  }
  const auto [id, note] = MailedRequestIdAndNote(ParseMail(ReadFile(SpooledMail(kLimit + 1))).body);
  const auto position = std::find(ids.begin(), ids.end(), id);
  ASSERT_NE(position, ids.end()) << id;
  const auto left_out = (position - ids.begin()) - kLimit;
  // Every record of the flood but the first ten was left out.
  EXPECT_GE(left_out, kRequests - kLimit);
  EXPECT_EQ(note, "logger: " + std::to_string(left_out) +
                      " e-mail records left out before this one: at most 10 go out a minute");
  std::cout << kRequests << " failing anonymous requests: " << kLimit
            << " mails in the first minute; mail " << kLimit + 1 << ", after " << later_requests
            << " more failing requests, counted " << left_out << " records left out\n";
}

TEST_F(ErrorMailTest, SmtpPortZeroBuildsNoClientSoTheMailSinkCannotStart) {
  auto settings = MailSettings();
  settings["SMTP_PORT"] = "0";
  DeploymentOptions options;
  options.settings = settings;
  VelmoraServer server(options);
  const ProcessResult result = RunProcess(
      {(BinDir() / "velmora").string(), "-config", server.EnvFile().string()}, server.WorkDir());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(std::regex_match(
      result.err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} empty SMTP client\n)")))
      << result.err;
  EXPECT_EQ(result.out, "");
}

}  // namespace
