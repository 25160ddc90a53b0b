// The real binary over TLS, checked with openssl s_client, curl and testssl.sh:
// protocol versions and suites, ALPN, session resumption, HSTS and the
// Secure sign-in cookie, start-up with unusable pairs, a new pair on SIGHUP
// while clients keep coming, and the plain listener that redirects to TLS.
#include <signal.h>
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <regex>
#include <thread>

#include "tests/e2e/admin_fixture.h"
#include "tests/support/tls.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class TlsTest : public admin_e2e::AdminTest {
 protected:
  // The certificates are made once for the suite, in the first test, so
  // that a failing openssl fails a test instead of skipping them all.
  void SetUp() override {
    AdminTest::SetUp();
    if (pki_ != nullptr) return;
    char pattern[] = "/tmp/velmora-tls-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = std::make_unique<fs::path>(pattern);
    ASSERT_NO_THROW({
      pki_ = std::make_unique<TestPki>(*dir_ / "pki");
      first_ = std::make_unique<TestPki::Pair>(pki_->Issue("velmora-first"));
      second_ = std::make_unique<TestPki::Pair>(pki_->Issue("velmora-second"));
    });
  }
  static void TearDownTestSuite() {
    if (dir_ != nullptr) fs::remove_all(*dir_);
    first_.reset();
    second_.reset();
    pki_.reset();
    dir_.reset();
  }

  // The server on `pair`, through files of its own that a test may replace.
  void StartTls(const TestPki::Pair& pair, std::map<std::string, std::string> overrides = {}) {
    cert_ = *dir_ /
            (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".pem");
    key_ = fs::path(cert_).replace_extension(".key");
    Install(pair);
    overrides["TLS_CERT_FILE"] = cert_.string();
    overrides["TLS_KEY_FILE"] = key_.string();
    StartServer(overrides, true);
  }
  void Install(const TestPki::Pair& pair) const {
    fs::copy_file(pair.cert, cert_, fs::copy_options::overwrite_existing);
    fs::copy_file(pair.key, key_, fs::copy_options::overwrite_existing);
  }

  // openssl s_client's report (standard output and error together) of a
  // connection that sends `input` and reads until the server closes.
  std::string SClient(std::vector<std::string> args, const std::string& input = "") const {
    std::vector<std::string> argv = {
        "/usr/bin/openssl",     "s_client",  "-connect", "127.0.0.1:" + std::to_string(Port()),
        "-servername",          "localhost", "-CAfile",  pki_->CaFile().string(),
        "-verify_return_error", "-ign_eof"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult result = RunProcess(argv, *dir_, {}, input);
    return result.out + result.err;
  }
  ProcessResult Curl(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"/usr/bin/curl",        "-sS", "--max-time", "10", "--cacert",
                                     pki_->CaFile().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, *dir_);
  }
  std::string Url(const std::string& target) const {
    return "https://localhost:" + std::to_string(Port()) + target;
  }

  static const std::string kRequest;
  static inline std::unique_ptr<fs::path> dir_;
  static inline std::unique_ptr<TestPki> pki_;
  static inline std::unique_ptr<TestPki::Pair> first_;
  static inline std::unique_ptr<TestPki::Pair> second_;
  fs::path cert_;
  fs::path key_;
};

const std::string TlsTest::kRequest =
    "HEAD / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

// What s_client prints when the local OpenSSL cannot offer what a row asks
// for: such a row cannot reach the server, so it proves nothing either way.
bool ClientCannotOffer(const std::string& report) {
  return report.find("no cipher match") != std::string::npos ||
         report.find("no protocols available") != std::string::npos ||
         report.find("unsupported protocol") != std::string::npos;
}

TEST_F(TlsTest, OnlyTls12And13WithForwardSecretAeadSuites) {
  StartTls(*first_);
  // SECLEVEL=0 lets this client offer what it would not by default, so a
  // refusal is the server's: an alert it sent. A client whose OpenSSL no
  // longer has a protocol or suite refuses to offer it, which is the same
  // outcome for a row that must not be negotiated.
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"-tls1_3"}, "New, TLSv1.3, Cipher is TLS_AES_"},
      {{"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"},
       "New, TLSv1.3, Cipher is TLS_CHACHA20_POLY1305_SHA256"},
      {{"-tls1_2"}, "New, TLSv1.2, Cipher is ECDHE-RSA-AES"},
      {{"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"},
       "New, TLSv1.2, Cipher is ECDHE-RSA-CHACHA20-POLY1305"},
      {{"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, "alert protocol version"},
      {{"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"}, "alert protocol version"},
      // Forward secret but CBC; AEAD but no forward secrecy; DHE is not offered.
      {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA:@SECLEVEL=0"}, "alert handshake failure"},
      {{"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, "alert handshake failure"},
      {{"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, "alert handshake failure"},
  };
  int negotiated = 0;
  for (const auto& c : cases) {
    const std::string report = SClient(c.args, kRequest);
    const bool must_succeed = c.want.starts_with("New");
    if (ClientCannotOffer(report)) {
      // A suite the server must accept is still checked by the rows the
      // client can offer; one it must refuse is refused here already.
      std::cout << "client cannot offer: " << c.args[0] << " " << c.args.back() << "\n";
      continue;
    }
    EXPECT_THAT(report, HasSubstr(c.want)) << c.args[0] << " " << c.args.back() << "\n" << report;
    if (must_succeed) {
      ++negotiated;
      EXPECT_THAT(report, HasSubstr("Verify return code: 0 (ok)"));
      EXPECT_THAT(report, HasSubstr("HTTP/1.1 200 OK"));
    }
  }
  // The defaults of any OpenSSL we run on offer TLS 1.3 and 1.2 with AES-GCM.
  EXPECT_GE(negotiated, 2);
}

TEST_F(TlsTest, AlpnSelectsHttp11AndRefusesOnlyOtherProtocols) {
  StartTls(*first_);
  EXPECT_THAT(SClient({"-alpn", "h2,http/1.1"}, kRequest), HasSubstr("ALPN protocol: http/1.1"));
  EXPECT_THAT(SClient({"-alpn", "h2"}, kRequest), HasSubstr("alert no application protocol"));
  // curl offers h2 first and settles on HTTP/1.1.
  const ProcessResult curl = Curl({"-v", "-o", "/dev/null", Url("/")});
  EXPECT_EQ(curl.exit_code, 0) << curl.err;
  EXPECT_THAT(curl.err, HasSubstr("ALPN: server accepted http/1.1"));
  EXPECT_THAT(curl.err, HasSubstr("< HTTP/1.1 200 OK"));
}

TEST_F(TlsTest, SessionsResume) {
  StartTls(*first_);
  for (const std::string version : {"-tls1_2", "-tls1_3"}) {
    const std::string session = (*dir_ / ("session" + version)).string();
    const std::string first = SClient({version, "-sess_out", session}, kRequest);
    ASSERT_THAT(first, HasSubstr("New, TLSv1.")) << version;
    EXPECT_THAT(SClient({version, "-sess_in", session}, kRequest), HasSubstr("Reused, TLSv1."))
        << version;
  }
}

TEST_F(TlsTest, HstsOnEveryResponseAndTheSignInCookieIsSecure) {
  StartTls(*first_);
  // A page, a static file, an error page and a refused request.
  for (const std::vector<std::string>& request : {std::vector<std::string>{Url("/")},
                                                  {Url("/css/style.css")},
                                                  {Url("/no-such-page")},
                                                  {"-X", "BREW", Url("/")}}) {
    std::vector<std::string> args = {"-D", "-", "-o", "/dev/null"};
    args.insert(args.end(), request.begin(), request.end());
    const ProcessResult curl = Curl(args);
    EXPECT_EQ(curl.exit_code, 0) << curl.err;
    EXPECT_THAT(curl.out, HasSubstr("Strict-Transport-Security: max-age=31536000\r\n"))
        << request.back() << "\n"
        << curl.out;
  }
  const ProcessResult login =
      Curl({"-D", "-", "-o", "/dev/null", "-H", "Origin: " + Url(""), "--data-urlencode",
            std::string("username=") + admin_e2e::kUser, "--data-urlencode",
            std::string("password=") + admin_e2e::kPassword, Url("/admin/login")});
  ASSERT_EQ(login.exit_code, 0) << login.err;
  const std::smatch found = [&] {
    std::smatch match;
    std::regex_search(login.out, match, std::regex("Set-Cookie: ([^\r]*)\r"));
    return match;
  }();
  ASSERT_FALSE(found.empty()) << login.out;
  const auto cookie = admin_e2e::ParseSetCookie(found[1]);
  EXPECT_EQ(cookie.name, admin_e2e::kCookie);
  EXPECT_TRUE(cookie.Attribute("Secure")) << found[1];
  EXPECT_TRUE(cookie.Attribute("HttpOnly")) << found[1];
}

TEST_F(TlsTest, PlainListenerSendsNoHstsAndNoSecureCookie) {
  StartServer({}, true);
  const auto page = testing_support::Get(Port(), "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_FALSE(page.Header("Strict-Transport-Security"));
  const auto login = PostForm(Port(), "/admin/login",
                              {{"username", admin_e2e::kUser}, {"password", admin_e2e::kPassword}});
  const auto header = login.Header("Set-Cookie");
  ASSERT_TRUE(header);
  EXPECT_FALSE(admin_e2e::ParseSetCookie(*header).Attribute("Secure")) << *header;
}

// The service unit's reload sends SIGHUP whatever the settings: without TLS
// it must not end the server.
TEST_F(TlsTest, SighupWithoutTlsKeepsThePlainServerServing) {
  StartServer({}, true);
  ASSERT_EQ(kill(server_->Process().Pid(), SIGHUP), 0);
  std::vector<std::string> notes;
  for (auto until = std::chrono::steady_clock::now() + 10s;
       notes.empty() && server_->Process().Running() && std::chrono::steady_clock::now() < until;) {
    notes = LoggedMessages("INFO");
  }
  EXPECT_THAT(notes, ::testing::Contains("SIGHUP: nothing to reload without TLS"));
  ASSERT_TRUE(server_->Process().Running()) << "a hang-up ended the server";
  EXPECT_EQ(testing_support::Get(Port(), "/").status, 200);
}

TEST_F(TlsTest, StartupEndsWithOneFatalLineForAnUnusablePair) {
  const fs::path garbage = *dir_ / "garbage.pem";
  WriteFile(garbage, "not a certificate\n");
  const struct {
    std::map<std::string, std::string> settings;
    std::string want;
  } cases[] = {
      {{{"TLS_CERT_FILE", first_->cert.string()}}, "TLS_CERT_FILE is set without TLS_KEY_FILE"},
      {{{"TLS_KEY_FILE", first_->key.string()}}, "TLS_KEY_FILE is set without TLS_CERT_FILE"},
      {{{"TLS_CERT_FILE", (*dir_ / "missing.pem").string()},
        {"TLS_KEY_FILE", first_->key.string()}},
       "read TLS certificate " + (*dir_ / "missing.pem").string() + ": No such file or directory"},
      {{{"TLS_CERT_FILE", garbage.string()}, {"TLS_KEY_FILE", first_->key.string()}},
       "load TLS certificate " + garbage.string() + ": no start line"},
      {{{"TLS_CERT_FILE", first_->cert.string()}, {"TLS_KEY_FILE", garbage.string()}},
       "load TLS key " + garbage.string()},
      {{{"TLS_CERT_FILE", first_->cert.string()}, {"TLS_KEY_FILE", second_->key.string()}},
       "does not match certificate"},
      {{{"HTTP_REDIRECT_PORT", std::to_string(FreePort())}},
       "HTTP_REDIRECT_PORT is set without TLS_CERT_FILE and TLS_KEY_FILE"},
  };
  const std::regex fatal_line(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$)");
  for (const auto& c : cases) {
    auto settings = DefaultSettings(FreePort());
    settings.insert(c.settings.begin(), c.settings.end());
    VelmoraServer server({settings});
    const ProcessResult result = RunProcess(
        {(BinDir() / "velmora").string(), "-config", server.EnvFile().string()}, server.WorkDir());
    EXPECT_EQ(result.exit_code, 1) << c.want;
    std::smatch line;
    ASSERT_TRUE(std::regex_match(result.err, line, fatal_line)) << result.err;
    EXPECT_THAT(line[1].str(), HasSubstr(c.want));
  }
}

// Clients that connect again and again while the pair changes under them.
class Load {
 public:
  Load(int port, fs::path ca) {
    thread_ = std::thread([this, port, ca] {
      while (!stop_) {
        auto client = TlsClient::Connect(port, ca);
        const auto page = client ? client->Get("/") : std::nullopt;
        (page && page->status == 200 ? served_ : failed_)++;
      }
    });
  }
  ~Load() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int served() const { return served_; }
  int failed() const { return failed_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::atomic<int> failed_{0};
  std::thread thread_;
};

TEST_F(TlsTest, SighupServesTheNewPairToNewHandshakesAndKeepsTheOldOnAFailure) {
  StartTls(*first_);
  auto held = TlsClient::Connect(Port(), pki_->CaFile());
  ASSERT_TRUE(held);
  ASSERT_EQ(held->PeerName(), "velmora-first");
  Load load(Port(), pki_->CaFile());

  Install(*second_);
  ASSERT_EQ(kill(server_->Process().Pid(), SIGHUP), 0);
  // Polls until a new handshake sees the new certificate.
  std::string served;
  for (auto until = std::chrono::steady_clock::now() + 10s;
       served != "velmora-second" && std::chrono::steady_clock::now() < until;) {
    auto client = TlsClient::Connect(Port(), pki_->CaFile());
    served = client ? client->PeerName() : "";
  }
  EXPECT_EQ(served, "velmora-second");
  // The connection made before the reload stays open and answers.
  const auto page = held->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  // A key of another pair: refused with an ERROR record, the pair in use stays.
  fs::copy_file(first_->key, key_, fs::copy_options::overwrite_existing);
  ASSERT_EQ(kill(server_->Process().Pid(), SIGHUP), 0);
  std::vector<std::string> errors;
  for (auto until = std::chrono::steady_clock::now() + 10s;
       errors.empty() && std::chrono::steady_clock::now() < until;) {
    errors = LoggedMessages("ERROR");
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("reload TLS certificate: TLS key"));
  EXPECT_THAT(errors[0], HasSubstr("does not match certificate"));
  auto after = TlsClient::Connect(Port(), pki_->CaFile());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->PeerName(), "velmora-second");

  load.Stop();
  EXPECT_GT(load.served(), 0);
  EXPECT_EQ(load.failed(), 0);
  EXPECT_TRUE(server_->Process().Running());
}

TEST_F(TlsTest, RedirectPortSendsGetAndHeadToHttpsAndRefusesTheRest) {
  const int redirect_port = FreePort();
  for (const std::string site_url : {"", "https://blog.example"}) {
    std::map<std::string, std::string> settings{
        {"HTTP_REDIRECT_PORT", std::to_string(redirect_port)}};
    if (!site_url.empty()) settings["SITE_URL"] = site_url;
    StartTls(*first_, settings);
    ASSERT_TRUE(WaitForPort(redirect_port, 5s));
    const std::string over_tls = "https://localhost:" + std::to_string(Port());
    const std::string base = site_url.empty() ? over_tls : site_url;
    const struct {
      std::string method;
      std::string target;
      std::vector<std::pair<std::string, std::string>> headers;
      int status;
      std::string location;  // empty: none
    } cases[] = {
        {"GET", "/", {{"Host", "localhost:80"}}, 301, base + "/"},
        {"HEAD", "/tag/c%2B%2B?page=2", {{"Host", "localhost"}}, 301, base + "/tag/c%2B%2B?page=2"},
        {"GET", "/admin/login", {{"Host", "localhost"}}, 301, base + "/admin/login"},
        {"POST", "/admin/login", {{"Host", "localhost"}}, 400, ""},
        {"PUT", "/", {{"Host", "localhost"}}, 400, ""},
        {"OPTIONS", "/", {{"Host", "localhost"}}, 400, ""},
        // A Host that names no host: only SITE_URL can give one.
        {"GET",
         "/",
         {{"Host", "evil.example/x"}},
         site_url.empty() ? 400 : 301,
         site_url.empty() ? "" : base + "/"},
    };
    for (const auto& c : cases) {
      HttpRequest request{c.method, c.target, c.headers, ""};
      const HttpResponse response = testing_support::Send(redirect_port, request);
      EXPECT_EQ(response.status, c.status) << site_url << " " << c.method << " " << c.target;
      EXPECT_EQ(response.Header("Location").value_or(""), c.location)
          << site_url << " " << c.method << " " << c.target;
    }
    // The redirect leads to the page itself.
    const ProcessResult curl =
        Curl({"-L", "-o", "/dev/null", "-w", "%{http_code} %{url_effective}",
              "http://localhost:" + std::to_string(redirect_port) + "/?x=1"});
    if (site_url.empty()) {
      EXPECT_EQ(curl.out, "200 " + over_tls + "/?x=1") << curl.err;
    }
    server_.reset();
  }
}

// Debian's testssl.sh scans the listener: no vulnerability and nothing it
// calls "NOT ok". Its BREACH check looks at the sign-in page, where secrets
// would be: the public pages it would find compressed hold none. The list of
// every cipher and the client simulations are left out, for time; the suites
// are checked one by one above.
TEST_F(TlsTest, TestsslFindsNoVulnerabilityAndNothingNotOk) {
  StartTls(*first_);
  const fs::path json = *dir_ / "testssl.json";
  const ProcessResult scan =
      RunProcess({"/usr/bin/testssl", "--quiet", "--color", "0", "--warnings", "off", "--add-ca",
                  pki_->CaFile().string(), "--jsonfile", json.string(), "--protocols", "--std",
                  "--pfs", "--server-preference", "--server-defaults", "--headers", "--vulnerable",
                  "https://localhost:" + std::to_string(Port()) + "/admin/login"},
                 *dir_);
  EXPECT_THAT(scan.out, HasSubstr("Testing vulnerabilities")) << scan.out << scan.err;
  EXPECT_THAT(scan.out, Not(HasSubstr("NOT ok"))) << scan.out;
  const std::string findings = ReadFile(json);
  EXPECT_THAT(findings, Not(HasSubstr("VULNERABLE"))) << findings;
  EXPECT_THAT(findings, Not(HasSubstr("\"HIGH\""))) << findings;
  EXPECT_THAT(findings, Not(HasSubstr("\"CRITICAL\""))) << findings;
}

}  // namespace
