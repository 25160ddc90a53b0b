#include "common/smtp/smtp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "common/smtp/fake_server_test_util.h"
#include "common/smtp/transport.h"
#include "common/text/base64.h"

namespace smtp {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using testing::FakeServer;
using testing::Handshake;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::On;
using testing::OnData;
using testing::Step;

constexpr std::string_view kUser = "sender@velmora.test";
constexpr std::string_view kPassword = "Secret-Pa55";
constexpr std::string_view kTo = "rcpt@velmora.test";
constexpr std::string_view kSubject = "Сбой ✓";
// Holds a bare LF, a CR LF, a leading dot and no final line end, so one body exercises line-end
// conversion, dot doubling and the closing of the last line.
constexpr std::string_view kBody = "first\n.dot line\r\nlast";
// kBody as it travels: CR LF line ends, the leading full stop doubled.
constexpr std::string_view kWireBody = "first\r\n..dot line\r\nlast\r\n.\r\n";

// Computed rather than written out, because the name in the command is whatever LocalName()
// returns.
const std::string kEhlo = "EHLO " + LocalName();

std::string B64(std::string_view text) { return text::Base64Encode(text); }

// The whole DATA section as the server should receive it. BuildMessage ends the body with CR LF,
// so after "last\r\n" the encoding adds just the closing dot line.
std::string Data(std::string_view content_type = "text/plain") {
  return "To: " + std::string(kTo) + "\r\nFrom: " + std::string(kUser) +
         "\r\nSubject: " + std::string(kSubject) +
         "\r\nContent-Type: " + std::string(content_type) + "; charset=\"UTF-8\"\r\n\r\n" +
         std::string(kWireBody);
}

// The 3 s limit applies to connecting and to each reply, not to the send as a whole. Tests that
// need another host, limit or sender override the defaults.
std::shared_ptr<SMTP> Client(std::uint16_t port, std::string host = "127.0.0.1",
                             std::chrono::milliseconds timeout = 3s,
                             std::string user = std::string(kUser)) {
  auto client =
      NewSMTP(NewConfig(WithHost(std::move(host)), WithPort(port), WithUsername(std::move(user)),
                        WithPassword(std::string(kPassword)), WithTimeout(timeout)));
  EXPECT_TRUE(client) << client.error().Message();
  return *client;
}

// Takes `a` by value and extends that copy, so the shared step groups stay unchanged.
std::vector<Step> Concat(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The greeting has two lines, so the client has to read up to "220 ready" before it sends EHLO.
// Inside namespace smtp, `testing::` means smtp::testing; GoogleTest's own names need the leading
// `::`.
const std::vector<Step> kGreeting = {testing::Send("220-fake.test ESMTP\r\n220 ready\r\n")};
// Offers both 8BITMIME and SMTPUTF8, which is why the default MAIL FROM line in DeliveryLines
// carries both parameters.
const std::vector<Step> kEhloWithAuth = {
    On("250-fake.test hello\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250 AUTH LOGIN PLAIN\r\n")};
// The three replies answer "AUTH LOGIN", the encoded user name and the encoded password, in that
// order.
const std::vector<Step> kLogin = {On("334 " + B64("Username:") + "\r\n"),
                                  On("334 " + B64("Password:") + "\r\n"), On("235 2.7.0 ok\r\n")};
// Answers MAIL FROM, RCPT TO, DATA and the message itself. QUIT needs no step, because the server
// answers it with 221 once the script has ended.
const std::vector<Step> kDelivery = {On("250 2.1.0 ok\r\n"), On("250 2.1.5 ok\r\n"),
                                     On("354 go ahead\r\n"), OnData("250 2.0.0 queued\r\n")};

const std::vector<std::string> kLoginLines = {"AUTH LOGIN", B64(kUser), B64(kPassword)};
// `mail_from_params` brings its own leading space, so "" gives a plain "MAIL FROM:<...>". QUIT is
// listed because the transcript records it, although it is not scripted.
std::vector<std::string> DeliveryLines(std::string mail_from_params = " BODY=8BITMIME SMTPUTF8",
                                       std::string data = Data()) {
  return {"MAIL FROM:<" + std::string(kUser) + ">" + mail_from_params,
          "RCPT TO:<" + std::string(kTo) + ">", "DATA", std::move(data), "QUIT"};
}

std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> lines;
  for (const auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

TEST(NewSMTP, RefusesMissingCredentialsInOrder) {
  const auto no_user = NewSMTP(NewConfig(WithHost("mail.test"), WithPassword("p")));
  ASSERT_FALSE(no_user);
  EXPECT_EQ(no_user.error().Message(), "empty username");
  // With both settings missing, the user name must be the one reported; this fixes the order of
  // the checks.
  const auto neither = NewSMTP(NewConfig());
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().Message(), "empty username");
  const auto no_password = NewSMTP(NewConfig(WithUsername("u@test")));
  ASSERT_FALSE(no_password);
  EXPECT_EQ(no_password.error().Message(), "empty password");
}

TEST(NewSMTP, DefaultsToPort587OfTheLocalMachine) {
  const auto client = NewSMTP(NewConfig(WithUsername("u@test"), WithPassword("p")));
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->GetConfig().host, "localhost");
  EXPECT_EQ((*client)->GetConfig().port, 587);
  EXPECT_EQ((*client)->GetConfig().timeout, 10s);

  // Values that were set must come through unchanged, so the defaults may replace just the empty
  // and zero ones.
  const auto set = NewSMTP(NewConfig(WithHost("mail.test"), WithPort(2525), WithUsername("u@test"),
                                     WithPassword("p"), WithTimeout(250ms)));
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)->GetConfig().host, "mail.test");
  EXPECT_EQ((*set)->GetConfig().port, 2525);
  EXPECT_EQ((*set)->GetConfig().timeout, 250ms);
}

// The usual challenges in any letter case, with or without the colon, get the
// user name and then the password; a server without STARTTLS on the loopback
// interface is spoken to, and authenticated with, in plain text.
TEST(Send, AnswersLoginChallengesOverPlainLoopback) {
  // The last pair also has spaces and tabs around the words, which must not matter.
  const std::vector<std::pair<std::string, std::string>> challenges = {
      {"Username:", "Password:"},
      {"username", "password"},
      {"USERNAME", "PASSWORD:"},
      {"  UserName:  ", "\tpassword\t"}};
  for (const auto& [user_challenge, password_challenge] : challenges) {
    // A server accepts a single connection, so each pair gets a server of its own.
    FakeServer server(
        Concat(Concat(kGreeting, kEhloWithAuth),
               Concat({On("334 " + B64(user_challenge) + "\r\n"),
                       On("334 " + B64(password_challenge) + "\r\n"), On("235 2.7.0 ok\r\n")},
                      kDelivery)));
    const auto sent = Client(server.Port())->Send(kTo, kSubject, kBody, false);
    EXPECT_TRUE(sent) << user_challenge << ": " << sent.error().Message();
    EXPECT_THAT(server.Transcript(),
                ElementsAreArray(Lines({{kEhlo}, kLoginLines, DeliveryLines()})))
        << user_challenge;
  }
}

// Anything but the two expected challenges ends the send: the exchange is
// cancelled with "*", the client quits, and the error names the challenge.
TEST(Send, EndsOnAnUnexpectedChallenge) {
  // The errors show the challenge in lower case and without one final colon. "Username :" thus
  // leaves "username " with its space, and "Username::" leaves "username:"; neither equals
  // "username", so both are refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Login:", "unexpected server challenge: login"},
      {"User name:", "unexpected server challenge: user name"},
      {"Username :", "unexpected server challenge: username "},
      {"Username::", "unexpected server challenge: username:"}};
  for (const auto& [challenge, error] : cases) {
    // The 501 answers the "*"; the QUIT after it is answered outside the script.
    FakeServer server(Concat(Concat(kGreeting, kEhloWithAuth),
                             {On("334 " + B64(challenge) + "\r\n"), On("501 cancelled\r\n")}));
    const auto sent = Client(server.Port())->Send(kTo, kSubject, kBody, false);
    ASSERT_FALSE(sent) << challenge;
    EXPECT_EQ(sent.error().Message(), error);
    EXPECT_THAT(server.Transcript(), ElementsAreArray({kEhlo, std::string("AUTH LOGIN"),
                                                       std::string("*"), std::string("QUIT")}))
        << challenge;
  }
}

// The first challenge is the expected one, so the user name has been sent when the second is
// refused. The transcript then shows "*" where the password would have stood.
TEST(Send, EndsOnAChallengeAfterTheUserName) {
  FakeServer server(Concat(Concat(kGreeting, kEhloWithAuth),
                           {On("334 " + B64("Username:") + "\r\n"),
                            On("334 " + B64("Secret:") + "\r\n"), On("501 cancelled\r\n")}));
  const auto sent = Client(server.Port())->Send(kTo, kSubject, kBody, false);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Message(), "unexpected server challenge: secret");
  EXPECT_THAT(server.Transcript(), ElementsAreArray({kEhlo, std::string("AUTH LOGIN"), B64(kUser),
                                                     std::string("*"), std::string("QUIT")}));
}

// The client has credentials but sees no AUTH line in the reply. It must stop there instead of
// trying to send unauthenticated, so the server sees EHLO and QUIT alone.
TEST(Send, FailsBeforeMailFromWhenEhloOffersNoAuthentication) {
  FakeServer server(Concat(kGreeting, {On("250-fake.test\r\n250 8BITMIME\r\n")}));
  const auto sent = Client(server.Port())->Send(kTo, kSubject, kBody, false);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Message(), "the server offers no authentication");
  EXPECT_THAT(server.Transcript(), ElementsAreArray({kEhlo, std::string("QUIT")}));
}

// A server that refuses EHLO gets HELO, no authentication and no extensions.
TEST(Send, FallsBackToHeloWithoutAuthentication) {
  // The delivery steps follow the HELO reply directly. A client that still tried to log in would
  // take the replies meant for MAIL FROM and the transcript would differ.
  FakeServer server(
      Concat(Concat(kGreeting, {On("502 5.5.1 EHLO not implemented\r\n"), On("250 fake.test\r\n")}),
             kDelivery));
  const auto sent = Client(server.Port())->Send(kTo, kSubject, kBody, false);
  EXPECT_TRUE(sent) << sent.error().Message();
  EXPECT_THAT(server.Transcript(),
              ElementsAreArray(Lines({{kEhlo, "HELO " + LocalName()}, DeliveryLines("")})));
}

TEST(Send, WritesTheContentTypeOfTheHtmlFlag) {
  for (const auto& [is_html, content_type] :
       {std::pair{false, "text/plain"}, std::pair{true, "text/html"}}) {
    FakeServer server(Concat(Concat(Concat(kGreeting, kEhloWithAuth), kLogin), kDelivery));
    const auto sent = Client(server.Port())->Send(kTo, kSubject, kBody, is_html);
    EXPECT_TRUE(sent) << sent.error().Message();
    const auto& transcript = server.Transcript();
    // One EHLO, three login lines and five delivery lines make nine. Index 7 is the DATA section:
    // EHLO is 0, login 1 to 3, MAIL FROM 4, RCPT TO 5 and DATA 6. The size is asserted first so
    // that the index is valid.
    ASSERT_EQ(transcript.size(), 9u);
    EXPECT_EQ(transcript[7], Data(content_type));
  }
}

// `script` ends with the refusing reply, and `error` is the whole message: the stage that failed,
// a colon and the reply on one line.
struct RefusalCase {
  std::string name;
  std::vector<Step> script;
  std::string error;
  std::vector<std::string> transcript;
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// A refused command ends the send with the server's reply; the client still
// quits politely, and the password never shows in the error.
TEST_P(RefusalTest, ReturnsTheServersReplyAndQuits) {
  const auto& c = GetParam();
  FakeServer server(c.script);
  const auto sent = Client(server.Port())->Send(kTo, kSubject, kBody, false);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Message(), c.error);
  EXPECT_THAT(sent.error().Message(), Not(HasSubstr(kPassword)));
  EXPECT_THAT(server.Transcript(), ElementsAreArray(c.transcript));
}

// The transcripts show how far each send got. A refused greeting is followed by QUIT without EHLO,
// and a refused recipient by QUIT without DATA. In the Message case the refusal comes after the
// text was sent, so the full delivery is listed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"Greeting",
                    {testing::Send("554 5.3.2 not now\r\n")},
                    "greeting: 554 5.3.2 not now",
                    {"QUIT"}},
        RefusalCase{
            "Password",
            Concat(Concat(kGreeting, kEhloWithAuth),
                   {On("334 " + B64("Username:") + "\r\n"), On("334 " + B64("Password:") + "\r\n"),
                    On("535 5.7.8 Authentication credentials invalid\r\n")}),
            "AUTH: 535 5.7.8 Authentication credentials invalid",
            Lines({{kEhlo}, kLoginLines, {"QUIT"}})},
        RefusalCase{"Recipient",
                    Concat(Concat(Concat(kGreeting, kEhloWithAuth), kLogin),
                           {On("250 ok\r\n"), On("550 5.1.1 no such user\r\n")}),
                    "RCPT TO: 550 5.1.1 no such user",
                    Lines({{kEhlo},
                           kLoginLines,
                           {"MAIL FROM:<" + std::string(kUser) + "> BODY=8BITMIME SMTPUTF8",
                            "RCPT TO:<" + std::string(kTo) + ">", "QUIT"}})},
        RefusalCase{"Message",
                    Concat(Concat(Concat(kGreeting, kEhloWithAuth), kLogin),
                           {On("250 ok\r\n"), On("250 ok\r\n"), On("354 go\r\n"),
                            OnData("554 5.6.0 rejected\r\n")}),
                    "DATA: 554 5.6.0 rejected", Lines({{kEhlo}, kLoginLines, DeliveryLines()})}),
    [](const auto& info) { return info.param.name; });

// Only a refusal of this recipient or this message is one for good; a
// refusal of our own credentials or of the connection may pass once the
// operator or the server mends it.
TEST(Send, MarksOnlyAFiveHundredToTheRecipientOrTheMessageAsPermanent) {
  const auto signed_in = Concat(Concat(kGreeting, kEhloWithAuth), kLogin);
  const struct {
    std::string name;
    std::vector<Step> script;
    bool permanent;
  } cases[] = {
      {"recipient unknown", Concat(signed_in, {On("250 ok\r\n"), On("550 5.1.1 no user\r\n")}),
       true},
      {"mailbox busy", Concat(signed_in, {On("250 ok\r\n"), On("451 4.3.0 later\r\n")}), false},
      {"message rejected",
       Concat(signed_in, {On("250 ok\r\n"), On("250 ok\r\n"), On("354 go\r\n"),
                          OnData("554 5.6.0 rejected\r\n")}),
       true},
      {"message deferred",
       Concat(signed_in,
              {On("250 ok\r\n"), On("250 ok\r\n"), On("354 go\r\n"), OnData("452 4.3.1 full\r\n")}),
       false},
      {"sender refused", Concat(signed_in, {On("553 5.7.1 not yours\r\n")}), false},
      {"credentials refused",
       Concat(Concat(kGreeting, kEhloWithAuth),
              {On("334 " + B64("Username:") + "\r\n"), On("334 " + B64("Password:") + "\r\n"),
               On("535 5.7.8 invalid\r\n")}),
       false},
      {"greeting refused", {testing::Send("554 5.3.2 not now\r\n")}, false},
  };
  for (const auto& c : cases) {
    FakeServer server(c.script);
    const auto sent = Client(server.Port())->SendMessage(kTo, "Subject: hi\r\n\r\nhello\r\n");
    ASSERT_FALSE(sent) << c.name;
    EXPECT_EQ(errors::Is(sent.error(), kPermanentRefusal), c.permanent) << c.name;
  }
}

TEST(Send, GivesUpOnASilentServerAtTheTimeLimit) {
  // An empty script sends no greeting. On("") reads the EHLO line but sends nothing back, so the
  // client waits at a later point of the exchange.
  const std::vector<std::pair<std::string, std::vector<Step>>> cases = {
      {"no greeting", {}}, {"no reply to EHLO", Concat(kGreeting, {On("")})}};
  for (const auto& [name, script] : cases) {
    FakeServer server(script);
    const auto start = std::chrono::steady_clock::now();
    const auto sent = Client(server.Port(), "127.0.0.1", 300ms)->Send(kTo, kSubject, kBody, false);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(sent) << name;
    EXPECT_THAT(sent.error().Message(), HasSubstr("timed out after 300 ms")) << name;
    // The bound leaves room for a slow machine, yet stays below the 3 s default of Client, so a
    // limit that was not passed on would show.
    EXPECT_LT(elapsed, 2s) << name;
  }
}

TEST(Send, FailsWhenNothingListens) {
  std::uint16_t port = 0;
  {
    // The inner scope destroys the server before the client tries its port. The port number
    // differs from run to run, so the expected text below stops at the colon.
    FakeServer closed({});
    port = closed.Port();
  }
  const auto sent = Client(port)->Send(kTo, kSubject, kBody, false);
  ASSERT_FALSE(sent);
  EXPECT_THAT(sent.error().Message(), HasSubstr("connect to 127.0.0.1:"));
}

// A line break in an address would let the address inject commands.
TEST(Send, RefusesLineBreaksInAddressesBeforeConnecting) {
  // Covers CR LF followed by a whole extra command, a single LF at the very end and a lone CR. The
  // last case puts the break in the user name, since that is also the sender address.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"rcpt@velmora.test>\r\nRCPT TO:<evil@x.test", std::string(kUser),
       "recipient address holds CR or LF"},
      {"rcpt@velmora.test\n", std::string(kUser), "recipient address holds CR or LF"},
      {std::string(kTo), "sender@velmora.test\rDATA", "sender address holds CR or LF"}};
  for (const auto& [to, user, error] : cases) {
    // A client that did connect would wait for this server's greeting and
    // time out with another error.
    FakeServer server({});
    const auto sent =
        Client(server.Port(), "127.0.0.1", 3s, user)->Send(to, kSubject, kBody, false);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().Message(), error);
  }
}

// STARTTLS against a fake server with a certificate made for each case; the
// client trusts whatever SSL_CERT_FILE names.
class StartTlsTest : public ::testing::Test {
 protected:
  // The old value is copied into a string before setenv, which may invalidate the pointer from
  // getenv. The process id in the file name keeps test processes that run side by side from
  // sharing a file. The file itself is written later, by each test.
  void SetUp() override {
    if (const char* old = std::getenv("SSL_CERT_FILE")) saved_ = old;
    trust_file_ = ::testing::TempDir() + "smtp-trust-" + std::to_string(getpid()) + ".pem";
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread of the test reads it meanwhile
    setenv("SSL_CERT_FILE", trust_file_.c_str(), 1);
  }
  // An empty `saved_` means the variable was not set before, so it is removed again rather than
  // set to an empty string. Removing a file that was not written is no error.
  void TearDown() override {
    if (saved_) {
      // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread of the test reads it meanwhile
      setenv("SSL_CERT_FILE", saved_->c_str(), 1);
    } else {
      // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread of the test reads it meanwhile
      unsetenv("SSL_CERT_FILE");
    }
    std::filesystem::remove(trust_file_);
  }

  std::string trust_file_;
  std::optional<std::string> saved_;
};

// Leaves out SMTPUTF8 on purpose for the tests below: if that parameter turned up in MAIL FROM, it
// could not have come from this list.
const std::vector<Step> kEhloWithStartTls = {
    On("250-fake.test hello\r\n250-8BITMIME\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n")};

// Replies sent along with "220" to STARTTLS come before the handshake, so
// anyone on the path could have written them: they must not count.
TEST_F(StartTlsTest, UpgradesAndDropsWhatCameBeforeTheHandshake) {
  // A host name is checked against the DNS entries of the certificate and an address against its
  // IP entries, so both forms are tried with a certificate that holds both.
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    auto cert = std::make_shared<testing::Certificate>(
        testing::MakeCertificate("DNS:localhost,IP:127.0.0.1"));
    cert->WritePem(trust_file_);
    // The step that answers STARTTLS sends three lines at once. If the client kept the last two,
    // it would take them for the answer to its second EHLO and find SMTPUTF8 but no AUTH. The real
    // answer after the handshake offers AUTH LOGIN and no extension.
    FakeServer server(
        Concat(Concat(Concat(kGreeting, kEhloWithStartTls),
                      {On("220 go ahead\r\n250-injected\r\n250 SMTPUTF8\r\n"), Handshake(),
                       On("250-fake.test hello again\r\n250 AUTH LOGIN\r\n")}),
               Concat(kLogin, kDelivery)),
        cert);
    const auto sent = Client(server.Port(), host)->Send(kTo, kSubject, kBody, false);
    EXPECT_TRUE(sent) << host << ": " << sent.error().Message();
    // EHLO must appear twice, since what was offered before the handshake no longer counts. The
    // plain MAIL FROM line shows that neither the first list's 8BITMIME nor the injected SMTPUTF8
    // was used.
    EXPECT_THAT(
        server.Transcript(),
        ElementsAreArray(Lines({{kEhlo, "STARTTLS", kEhlo}, kLoginLines, DeliveryLines("")})))
        << host;
  }
}

struct TlsRefusalCase {
  std::string name;
  std::string san;   // the server certificate's names
  bool trusted;      // whether SSL_CERT_FILE holds that certificate
  std::string host;  // what the client connects to
  std::string error;
};

// Uses WithParamInterface because StartTlsTest already derives from ::testing::Test; TestWithParam
// would add that base a second time.
class TlsRefusalTest : public StartTlsTest, public ::testing::WithParamInterface<TlsRefusalCase> {};

TEST_P(TlsRefusalTest, SendsNoCredentialsToAnUnverifiedServer) {
  const auto& c = GetParam();
  // The server presents `cert` in each case. When it is not to be trusted, the trust file gets
  // another certificate, made separately for the same names, so the names match and the refusal
  // has to come from the missing trust.
  auto cert = std::make_shared<testing::Certificate>(testing::MakeCertificate(c.san));
  (c.trusted ? *cert : testing::MakeCertificate(c.san)).WritePem(trust_file_);
  // The step after the handshake is there for a client that wrongly goes on: it would get an
  // answer, and its further lines would show in the transcript.
  FakeServer server(Concat(Concat(kGreeting, kEhloWithStartTls),
                           {On("220 go ahead\r\n"), Handshake(), On("250 AUTH LOGIN\r\n")}),
                    cert);
  const auto sent = Client(server.Port(), c.host)->Send(kTo, kSubject, kBody, false);
  ASSERT_FALSE(sent);
  EXPECT_THAT(sent.error().Message(), HasSubstr(c.error));
  // Nothing follows STARTTLS, not even QUIT: after a failed check the client sends no further
  // command.
  EXPECT_THAT(server.Transcript(), ElementsAreArray({kEhlo, std::string("STARTTLS")}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsRefusalTest,
    ::testing::Values(TlsRefusalCase{"OtherName", "DNS:mail.other.test", true, "localhost",
                                     "certificate of localhost not trusted: hostname mismatch"},
                      TlsRefusalCase{"NoAddressEntry", "DNS:localhost", true, "127.0.0.1",
                                     "certificate of 127.0.0.1 not trusted: IP address mismatch"},
                      TlsRefusalCase{"UnknownIssuer", "DNS:localhost", false, "localhost",
                                     "certificate of localhost not trusted"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace smtp
