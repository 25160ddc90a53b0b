// The delivery queue through the real binary and a real mail peer: letters
// queued in the table reach their readers, and a kill -9 of the sending
// instance in the middle of its sends loses none of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/held_relay.h"
#include "tests/support/pg.h"
#include "tests/support/velmora_server.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr int kLetters = 12;
constexpr int kWorkers = 3;

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

class DeliveryQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Reset();
    db_.Exec("TRUNCATE delivery RESTART IDENTITY");
    spool_ = RequiredEnv("VELMORA_TEST_SMTP_SPOOL");
    const std::string run = std::to_string(getpid()) + "-" + std::to_string(std::random_device()());
    for (int i = 0; i < kLetters; ++i) {
      readers_.push_back("reader" + std::to_string(i) + "-" + run + "@velmora.test");
    }
  }

  DeploymentOptions Options(int smtp_port) const {
    DeploymentOptions options;
    options.settings = DefaultSettings(FreePort());
    options.settings["SITE_URL"] = "https://blog.velmora.test";
    options.settings["SMTP_HOST"] = "localhost";
    options.settings["SMTP_PORT"] = std::to_string(smtp_port);
    options.settings["SMTP_USER"] = RequiredEnv("VELMORA_TEST_SMTP_USER");
    options.settings["SMTP_PASSWORD"] = RequiredEnv("VELMORA_TEST_SMTP_PASSWORD");
    options.settings["DELIVERY_WORKERS"] = std::to_string(kWorkers);
    options.settings["DELIVERY_MAX_PER_DESTINATION"] = std::to_string(kWorkers);
    options.environment["SSL_CERT_FILE"] = RequiredEnv("VELMORA_TEST_SMTP_CA");
    return options;
  }

  void QueueLetters() {
    std::string values;
    for (int i = 0; i < kLetters; ++i) {
      const std::string letter = "From: blog@velmora.test\r\nTo: " + readers_[i] +
                                 "\r\nSubject: letter " + std::to_string(i) + "\r\nMessage-ID: <" +
                                 std::to_string(i) +
                                 ".letter@blog.velmora.test>\r\n\r\nA new article.\r\n";
      if (!values.empty()) values += ", ";
      values += "('mail', '" + readers_[i] + "', 'localhost', '" + letter + "', '<" +
                std::to_string(i) + ".letter@blog.velmora.test>')";
    }
    db_.Exec("INSERT INTO delivery (kind, target, destination, payload, message_id) VALUES " +
             values);
  }

  int Count(const std::string& where) {
    return std::stoi(db_.Query("SELECT count(*) FROM delivery WHERE " + where)[0][0]);
  }

  // The copies of its letter that reader `i` got.
  int Copies(int i) const {
    int copies = 0;
    while (fs::exists(fs::path(spool_) / (readers_[i] + "." + std::to_string(copies + 1) + ".eml")))
      ++copies;
    return copies;
  }

  TestDatabase db_;
  std::string spool_;
  std::vector<std::string> readers_;
};

TEST_F(DeliveryQueueTest, EveryQueuedLetterReachesItsReaderOnce) {
  QueueLetters();
  VelmoraServer server(Options(std::stoi(RequiredEnv("VELMORA_TEST_SMTP_PORT"))));
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();
  ASSERT_TRUE(
      WaitUntil([&] { return Count("state = 'sent'") == kLetters; }, std::chrono::seconds(60)))
      << server.Process().Stdout();
  for (int i = 0; i < kLetters; ++i) {
    ASSERT_TRUE(WaitUntil([&] { return Copies(i) >= 1; }, std::chrono::seconds(10))) << i;
    EXPECT_EQ(Copies(i), 1) << readers_[i];
  }
}

// The first instance is killed while its workers wait on a mail server that
// has said nothing yet; once its leases lapse, a restarted instance sends
// what it had claimed and the rest, and no reader goes without the letter.
TEST_F(DeliveryQueueTest, AKillMidSendThenARestartLeavesNoReaderWithoutTheLetter) {
  QueueLetters();
  HeldRelay relay(std::stoi(RequiredEnv("VELMORA_TEST_SMTP_PORT")));
  {
    VelmoraServer first(Options(relay.Port()));
    ASSERT_TRUE(first.Start()) << first.Process().Stderr();
    ASSERT_TRUE(
        WaitUntil([&] { return Count("state = 'sending'") == kWorkers; }, std::chrono::seconds(30)))
        << first.Process().Stdout();
    first.Process().Kill();
  }
  const int in_flight = Count("state = 'sending'");
  EXPECT_EQ(in_flight, kWorkers);
  EXPECT_EQ(Count("state = 'sent'"), 0);
  // The leases' five minutes pass.
  db_.Exec("UPDATE delivery SET lease_until = now() WHERE state = 'sending'");
  relay.Open();

  VelmoraServer second(Options(relay.Port()));
  ASSERT_TRUE(second.Start()) << second.Process().Stderr();
  ASSERT_TRUE(
      WaitUntil([&] { return Count("state = 'sent'") == kLetters; }, std::chrono::seconds(60)))
      << second.Process().Stdout();
  EXPECT_EQ(Count("attempts = 2"), in_flight) << "what was in flight was claimed again";
  int doubled = 0;
  for (int i = 0; i < kLetters; ++i) {
    ASSERT_TRUE(WaitUntil([&] { return Copies(i) >= 1; }, std::chrono::seconds(10))) << i;
    doubled += Copies(i) - 1;
  }
  std::cout << "kill -9 with " << in_flight << " letters in flight: " << doubled << " of "
            << kLetters << " letters arrived twice\n";
  EXPECT_LE(doubled, in_flight);
}

}  // namespace
