// The SMTP client against a real SMTP peer (tests/smtp/peer.js, started by
// scripts/test-env.d/20-smtp.sh): STARTTLS verified against a test CA, AUTH
// LOGIN, and the message as the peer stored it, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <boost/json.hpp>

#include "common/smtp/smtp.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Binary mode keeps CR and LF as stored, which the byte-for-byte comparison needs. A file that
// can't be opened reads as "", so the comparison fails instead of throwing.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A JSON member as text; an absent or non-text member reads as "<not text>".
std::string Text(const boost::json::value& value) {
  return value.is_string() ? std::string(value.as_string()) : "<not text>";
}

class SmtpPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pairs each variable's name with the member it fills, so the loop can write through the
    // pointer.
    for (auto [name, value] :
         {std::pair{"VELMORA_TEST_SMTP_PORT", &port_}, std::pair{"VELMORA_TEST_SMTP_CA", &ca_},
          std::pair{"VELMORA_TEST_SMTP_USER", &user_},
          std::pair{"VELMORA_TEST_SMTP_PASSWORD", &password_},
          std::pair{"VELMORA_TEST_SMTP_SPOOL", &spool_}}) {
      const char* set = std::getenv(name);
      // An empty variable counts as unset. GTEST_FAIL returns from SetUp and the test body doesn't
      // run, so a missing peer shows up as a failure and not as a skip.
      if (set == nullptr || *set == '\0') {
        GTEST_FAIL() << name
                     << " is not set: run the suites through scripts/run-tests.sh, whose "
                        "scripts/test-env.d/20-smtp.sh starts the SMTP peer";
      }
      *value = set;
    }
    // The client trusts the test CA the way an operator would point it at a
    // private one.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread of the test reads it meanwhile
    setenv("SSL_CERT_FILE", ca_.c_str(), 1);
  }

  // Host and password are parameters because the tests vary them; port and user come from the
  // environment.
  std::shared_ptr<smtp::SMTP> Client(std::string host, std::string password) const {
    auto client = smtp::NewSMTP(smtp::NewConfig(
        smtp::WithHost(std::move(host)),
        smtp::WithPort(static_cast<std::uint16_t>(std::stoi(port_))), smtp::WithUsername(user_),
        smtp::WithPassword(std::move(password)), smtp::WithTimeout(std::chrono::seconds(5))));
    EXPECT_TRUE(client) << client.error().Message();
    return *client;
  }

  // The peer files each message under its recipient, so every send gets its own.
  static std::string UniqueRecipient() {
    // The process id separates parallel runs, the counter separates sends within one process, and
    // the random number covers a process id that comes round again while old spool files remain.
    static std::atomic<int> counter{0};
    return "rcpt-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(std::random_device()()) + "@velmora.test";
  }

  // `extension` includes its dot: ".eml" holds the message and ".json" the envelope the peer
  // recorded.
  std::filesystem::path Spooled(const std::string& recipient, std::string_view extension) const {
    return std::filesystem::path(spool_) / (recipient + std::string(extension));
  }

  std::string port_, ca_, user_, password_, spool_;
};

struct DeliveryCase {
  std::string name;
  std::string host;
  bool is_html;
  std::string content_type;
  // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
  // struct's raw bytes.
  friend void PrintTo(const DeliveryCase& c, std::ostream* out) { *out << c.name; }
};

class SmtpPeerDeliveryTest : public SmtpPeerTest,
                             public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(SmtpPeerDeliveryTest, DeliversTheMessageByteForByte) {
  const auto& c = GetParam();
  const std::string to = UniqueRecipient();
  const std::string subject = "Ошибка ✓ журнал";
  // Mixes a bare LF with CRLF, starts lines with one and two dots, and ends without a newline. The
  // stored copy must have CRLF throughout, the dots neither doubled nor lost, and a closing CRLF.
  const std::string body = "Первая строка\n.начинается с точки\r\n..две точки\nlast line";

  const auto sent = Client(c.host, password_)->Send(to, subject, body, c.is_html);
  ASSERT_TRUE(sent) << sent.error().Message();

  // The login name doubles as the From address, and the Cyrillic subject is expected as raw UTF-8,
  // not as an encoded word.
  EXPECT_EQ(ReadFile(Spooled(to, ".eml")),
            "To: " + to + "\r\nFrom: " + user_ + "\r\nSubject: " + subject +
                "\r\nContent-Type: " + c.content_type +
                "; charset=\"UTF-8\"\r\n\r\nПервая строка\r\n.начинается с точки\r\n"
                "..две точки\r\nlast line\r\n");

  const auto envelope = boost::json::parse(ReadFile(Spooled(to, ".json"))).as_object();
  EXPECT_EQ(envelope.at("secure"), true);
  EXPECT_EQ(Text(envelope.at("user")), user_);
  const auto& mail_from = envelope.at("mailFrom").as_object();
  EXPECT_EQ(Text(mail_from.at("address")), user_);
  // Headers and body carry raw UTF-8, so the client has to declare both 8BITMIME and SMTPUTF8 in
  // MAIL FROM.
  EXPECT_EQ(Text(mail_from.at("args").at("BODY")), "8BITMIME");
  EXPECT_EQ(mail_from.at("args").at("SMTPUTF8"), true);
  const auto& rcpt_to = envelope.at("rcptTo").as_array();
  // Fatal, because the next line indexes the first element.
  ASSERT_EQ(rcpt_to.size(), 1u);
  EXPECT_EQ(Text(rcpt_to[0].at("address")), to);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpPeerDeliveryTest,
    ::testing::Values(DeliveryCase{"PlainTextByName", "localhost", false, "text/plain"},
                      DeliveryCase{"HtmlByAddress", "127.0.0.1", true, "text/html"}),
    [](const auto& info) { return info.param.name; });

TEST_F(SmtpPeerTest, ReportsRefusedCredentialsWithoutThePassword) {
  const std::string to = UniqueRecipient();
  // The prefix makes this differ from the real password whatever that is.
  const std::string wrong = "Wrong-" + password_;
  const auto sent = Client("localhost", wrong)->Send(to, "subject", "body", false);
  ASSERT_FALSE(sent);
  // 535 is the SMTP reply for rejected credentials, so a failure at some other stage doesn't pass
  // for this one.
  EXPECT_THAT(sent.error().Message(), HasSubstr("AUTH: 535"));
  EXPECT_THAT(sent.error().Message(), Not(HasSubstr(wrong)));
  // No envelope on disk shows that the peer took no message for this recipient.
  EXPECT_FALSE(std::filesystem::exists(Spooled(to, ".json")));
}

TEST_F(SmtpPeerTest, RefusesAServerItCannotVerify) {
  const std::string empty_trust = ::testing::TempDir() + "no-ca-" + std::to_string(getpid());
  // Creates an empty file: a trust store without a single CA.
  std::ofstream(empty_trust).close();
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread of the test reads it meanwhile
  setenv("SSL_CERT_FILE", empty_trust.c_str(), 1);
  const std::string to = UniqueRecipient();
  const auto sent = Client("localhost", password_)->Send(to, "subject", "body", false);
  // Removed after the send that may read it, but before the assertions, since a failing ASSERT
  // returns at once and would leave the file behind.
  std::filesystem::remove(empty_trust);
  ASSERT_FALSE(sent);
  // Checking the reason keeps an unreachable peer from passing as a refused certificate.
  EXPECT_THAT(sent.error().Message(), HasSubstr("certificate of localhost not trusted"));
  EXPECT_FALSE(std::filesystem::exists(Spooled(to, ".json")));
}

}  // namespace
