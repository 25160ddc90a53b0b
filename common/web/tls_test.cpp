// The server's TLS listener over loopback: responses of every size, the
// header deadline over the handshake, and reloading the pair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/web/app.h"
#include "common/web/representation.h"
#include "common/web/test_http.h"
#include "tests/support/tls.h"

namespace web {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class TlsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("web-tls-" + std::to_string(getpid()));
    ASSERT_NO_THROW({
      pki_.emplace(dir_);
      pair_ = pki_->Issue("web-tls-first");
    });
    app_ = std::make_unique<App>(Config{.header_timeout = 300ms,
                                        .body_timeout = 300ms,
                                        .idle_timeout = 300ms,
                                        .linger_timeout = 200ms,
                                        .io_threads = 1,
                                        .handler_threads = 2,
                                        .tls_cert_file = pair_.cert,
                                        .tls_key_file = pair_.key});
    // Sizes around the record size and past the stream's coalescing bound.
    app_->Get("/bytes/:n", Placement::kIoThread, [](Ctx& ctx) -> errors::Status {
      ctx.SendString(std::string(std::stoul(std::string(ctx.Params("n"))), 'x'));
      return {};
    });
    // Past the static file cache's limit: sent from the file in slices.
    large_ = std::string(3 << 20, '\0');
    for (size_t i = 0; i < large_.size(); ++i) large_[i] = static_cast<char>(i * 7 + i / 4099);
    fs::create_directories(dir_ / "web");
    std::ofstream(dir_ / "web" / "large.bin", std::ios::binary) << large_;
    app_->Static("/static", dir_ / "web");
    auto port = app_->Start("127.0.0.1:0");
    ASSERT_TRUE(port) << port.error().Message();
    port_ = *port;
  }
  void TearDown() override {
    if (app_) app_->Shutdown();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::optional<testing_support::TestPki> pki_;
  testing_support::TestPki::Pair pair_;
  std::unique_ptr<App> app_;
  uint16_t port_ = 0;
  std::string large_;
};

TEST_F(TlsServerTest, BodiesOfEverySizeArriveWholeOnOneConnection) {
  auto client = testing_support::TlsClient::Connect(port_, pki_->CaFile());
  ASSERT_TRUE(client);
  // A TLS record carries at most 16384 bytes of plaintext, so 16385 needs a second one. All sizes
  // share one connection, so a byte missing or left over from one response would also spoil the
  // next.
  for (const size_t size : {0, 1, 16000, 16384, 16385, 70000, 1 << 20}) {
    const auto response = client->Get("/bytes/" + std::to_string(size));
    ASSERT_TRUE(response) << size;
    EXPECT_EQ(response->status, 200) << size;
    EXPECT_EQ(response->body, std::string(size, 'x')) << size;
  }
}

TEST_F(TlsServerTest, FilePastTheCacheLimitArrivesWholeTwiceOnOneConnection) {
  auto client = testing_support::TlsClient::Connect(port_, pki_->CaFile(), 10s);
  ASSERT_TRUE(client);
  for (int round = 0; round < 2; ++round) {
    const auto response = client->Get("/static/large.bin");
    ASSERT_TRUE(response) << round;
    EXPECT_EQ(response->status, 200) << round;
    EXPECT_EQ(response->Header("ETag"), EntityTag(large_)) << round;
    EXPECT_TRUE(response->body == large_)
        << round << ": the bytes differ, " << response->body.size() << " of " << large_.size();
  }
  const auto after = client->Get("/bytes/5");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "xxxxx");
}

// The answer to a refused body reaches a client that goes on sending it:
// the server drains the rest instead of closing on it.
TEST_F(TlsServerTest, RefusedBodyIsAnsweredWhileTheClientStillSends) {
  auto client = testing_support::TlsClient::Connect(port_, pki_->CaFile());
  ASSERT_TRUE(client);
  // Declares 100,000,000 bytes but sends only 262,144, so the 413 cannot depend on the whole body
  // having arrived.
  const auto response =
      client->Exchange("POST /bytes/1 HTTP/1.1\r\nHost: t\r\nContent-Length: 100000000\r\n\r\n" +
                       std::string(256 * 1024, 'b'));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 413);
}

TEST_F(TlsServerTest, HandshakeThatNeverEndsIsClosedAtTheHeaderDeadline) {
  // The opening bytes of a ClientHello record, then silence; and nothing.
  const std::string cases[] = {"", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)};
  // The explicit length 11 keeps the zero bytes inside the literal; read as a C string it would
  // end after 4 bytes.
  for (const std::string& bytes : cases) {
    // The client's 5s is far beyond the 300ms header timeout, which leaves the server time to
    // close first.
    web::testing::Client client(port_, 5s);
    if (!bytes.empty()) {
      ASSERT_TRUE(client.Send(bytes));
    }
    std::string rest;
    EXPECT_TRUE(client.ReadUntilClosed(&rest)) << bytes.size();
    EXPECT_EQ(rest, "") << bytes.size();
  }
}

TEST_F(TlsServerTest, ReloadServesTheNewPairAndKeepsTheOldOnAFailure) {
  const auto second = pki_->Issue("web-tls-second");
  const auto before = testing_support::TlsClient::Connect(port_, pki_->CaFile());
  ASSERT_TRUE(before);
  EXPECT_EQ(before->PeerName(), "web-tls-first");

  // Overwrites the paths the App was configured with, because a reload reads those same paths
  // again.
  fs::copy_file(second.cert, pair_.cert, fs::copy_options::overwrite_existing);
  fs::copy_file(second.key, pair_.key, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(app_->ReloadTls());
  const auto after = testing_support::TlsClient::Connect(port_, pki_->CaFile());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->PeerName(), "web-tls-second");
  ASSERT_TRUE(before->Get("/bytes/3"));  // opened before, still served

  // The certificate is still readable, so the error names the key. The failed load replaces
  // nothing, and new handshakes go on getting the second pair.
  fs::remove(pair_.key);
  const auto failed = app_->ReloadTls();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(),
            "read TLS key " + pair_.key.string() + ": No such file or directory");
  const auto still = testing_support::TlsClient::Connect(port_, pki_->CaFile());
  ASSERT_TRUE(still);
  EXPECT_EQ(still->PeerName(), "web-tls-second");
}

}  // namespace
}  // namespace web
