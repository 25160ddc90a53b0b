// The listener against the test cluster: notifications reach the subscriber
// of their channel, and after its connection is cut it listens again and
// says that notifications may have been missed.
#include "common/db/listener.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/db/testing/pg_test_env.h"
#include "tests/support/held_relay.h"

namespace db {
namespace {

using namespace std::chrono_literals;

// What the subscribers were told, safe to read from the test's thread.
class Inbox {
 public:
  // The callbacks hold `this`, so the inbox must outlive the listener. All channels write to one
  // list, which lets a test check the order across channels.
  Subscription Subscribe(const std::string& channel) {
    return Subscription{
        .channel = channel,
        .notified =
            [this, channel](std::string_view payload) {
              std::lock_guard lock(mu_);
              received_.push_back(channel + ": " + std::string(payload));
            },
        .missed = [this]() -> errors::Status {
          std::lock_guard lock(mu_);
          ++missed_;
          // Refused calls are counted in missed_ as well: two refusals and one success make 3.
          if (refuse_catch_up_ > 0) {
            --refuse_catch_up_;
            return errors::Fail(std::string("tables unreadable"));
          }
          return {};
        },
    };
  }
  ListenerOptions Options() {
    // Short waits keep reconnecting quick; the heartbeat keeps its default. Failures arrive on the
    // listener's thread, hence the lock.
    return ListenerOptions{
        .first_retry = 10ms, .last_retry = 50ms, .failed = [this](const errors::Error& error) {
          std::lock_guard lock(mu_);
          failures_.push_back(error.Message());
        }};
  }
  // Returns a copy made under the lock, since the listener's thread may append at any moment.
  std::vector<std::string> Received() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  int Missed() const {
    std::lock_guard lock(mu_);
    return missed_;
  }
  std::vector<std::string> Failures() const {
    std::lock_guard lock(mu_);
    return failures_;
  }
  // Call this before cutting the connection, or the first catch-up may succeed before the count is
  // set.
  void RefuseCatchUp(int times) {
    std::lock_guard lock(mu_);
    refuse_catch_up_ = times;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> received_;
  std::vector<std::string> failures_;
  int missed_ = 0;
  int refuse_catch_up_ = 0;
};

// The inbox is a fixture member and each test holds its listener in a local variable, so the
// listener's thread has ended before the inbox is destroyed.
class ListenerTest : public pgtest::PgTest {
 protected:
  std::unique_ptr<Listener> Listen(const std::vector<std::string>& channels) {
    std::vector<Subscription> subscriptions;
    for (const auto& channel : channels) subscriptions.push_back(inbox_.Subscribe(channel));
    auto listener =
        NewListener(NewConfig(pgtest::TestOptions(settings_)), subscriptions, inbox_.Options());
    EXPECT_TRUE(listener) << listener.error().Message();
    // The ASSERT macros need a function returning void, so a failure comes back as nullptr and
    // each test asserts on that itself.
    return listener ? std::move(*listener) : nullptr;
  }
  void Notify(const std::string& channel, const std::string& payload) {
    // pg_notify takes the channel as a value, so its case and quotes need no quoting as an SQL
    // identifier.
    auto sent = db_->ExecContext(context::Context::Background(), "SELECT pg_notify($1, $2)",
                                 channel, payload);
    ASSERT_TRUE(sent) << sent.error().Message();
  }
  bool AwaitReceived(std::size_t count) {
    // Accepts more than `count`, so a surplus notification does not hang the wait; comparing the
    // contents is left to the test.
    return pgtest::PollUntil([&] { return inbox_.Received().size() >= count; });
  }
  void Terminate(int backend) {
    auto ended = db_->ExecContext(context::Context::Background(), "SELECT pg_terminate_backend($1)",
                                  backend);
    ASSERT_TRUE(ended) << ended.error().Message();
    // pg_terminate_backend merely sends a signal, so the test waits until the process is really
    // gone.
    ASSERT_TRUE(pgtest::AwaitBackendExit(backend));
  }

  Inbox inbox_;
};

TEST_F(ListenerTest, EachSubscriberGetsItsChannelsNotificationsInOrder) {
  // Upper case and a quote show that the names are taken as written.
  const auto listener = Listen({"velmora_a", "Velmora \"B\""});
  ASSERT_NE(listener, nullptr);
  Notify("velmora_a", "1");
  Notify("velmora_other", "not ours");
  Notify("Velmora \"B\"", "2");
  Notify("velmora_b", "folded name, not ours");
  Notify("velmora_a", "3");
  ASSERT_TRUE(AwaitReceived(3));
  // A last one on each channel marks the end: nothing else may come first.
  Notify("velmora_a", "end");
  ASSERT_TRUE(AwaitReceived(4));
  // Comparing the whole list checks order, channel and absence of strangers at once: the two
  // notifications for other channels would appear as extra entries.
  EXPECT_EQ(inbox_.Received(), (std::vector<std::string>{"velmora_a: 1", "Velmora \"B\": 2",
                                                         "velmora_a: 3", "velmora_a: end"}));
  EXPECT_EQ(inbox_.Missed(), 0) << "the first connection misses nothing";
  EXPECT_EQ(inbox_.Failures(), std::vector<std::string>{});
}

TEST_F(ListenerTest, ACutConnectionIsMadeAgainAndTheSubscribersCatchUp) {
  const auto listener = Listen({"velmora_a"});
  ASSERT_NE(listener, nullptr);
  Notify("velmora_a", "before");
  // Makes sure that the first connection delivered before it is cut; otherwise "before" could be
  // lost with it.
  ASSERT_TRUE(AwaitReceived(1));

  const int first = listener->BackendPid();
  ASSERT_NE(first, 0);
  Terminate(first);
  // `missed` is called after the new connection LISTENs, so from here on "after" cannot be lost.
  // The new process id is stored before that call, which makes the next check sound.
  ASSERT_TRUE(pgtest::PollUntil([&] { return inbox_.Missed() == 1; }));
  EXPECT_NE(listener->BackendPid(), first);
  EXPECT_FALSE(inbox_.Failures().empty()) << "the lost connection is reported";

  Notify("velmora_a", "after");
  ASSERT_TRUE(AwaitReceived(2));
  EXPECT_EQ(inbox_.Received().back(), "velmora_a: after");
}

TEST_F(ListenerTest, AFailedCatchUpDropsTheConnectionAndTriesAgain) {
  const auto listener = Listen({"velmora_a"});
  ASSERT_NE(listener, nullptr);
  // Calls one and two are refused and the third succeeds, so the count settles at 3.
  inbox_.RefuseCatchUp(2);
  Terminate(listener->BackendPid());
  ASSERT_TRUE(pgtest::PollUntil([&] { return inbox_.Missed() == 3; }));
  // Run reports a refusal before it connects again, so both reports are in the list by the third
  // call.
  const auto failures = inbox_.Failures();
  int refused = 0;
  for (const auto& failure : failures) {
    // Adds 1 for each match. The list also holds the report of the lost connection itself, so its
    // size would not do. The text shows both wraps: Run's prefix, then the channel from CatchUp.
    refused += failure.find("catch up after reconnecting: velmora_a: tables unreadable") !=
               std::string::npos;
  }
  EXPECT_EQ(refused, 2);
  // Nothing was sent earlier in this test, so one received entry shows that the third connection
  // is being served.
  Notify("velmora_a", "served again");
  ASSERT_TRUE(AwaitReceived(1));
}

TEST_F(ListenerTest, AConnectionThatGoesSilentWithoutAResetIsNoticedWithinTenSeconds) {
  // A server that stops answering while its connection stays up: a host
  // gone behind a router, a frozen process.
  testing_support::HeldRelay relay(settings_.port);
  relay.Open();
  auto options = pgtest::TestOptions(settings_);
  options.push_back(WithHost("127.0.0.1"));
  options.push_back(WithPort(static_cast<std::uint16_t>(relay.Port())));
  auto listener = NewListener(NewConfig(options), {inbox_.Subscribe("velmora_a")},
                              inbox_.Options());  // the heartbeat as it comes
  ASSERT_TRUE(listener) << listener.error().Message();

  relay.Freeze();
  const auto frozen_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(pgtest::PollUntil([&] { return !inbox_.Failures().empty(); }, 15s))
      << "the silence was never noticed";
  EXPECT_LT(std::chrono::steady_clock::now() - frozen_at, 10s);
  relay.Open();
  EXPECT_TRUE(pgtest::PollUntil([&] { return inbox_.Missed() == 1; }))
      << "listens again and catches up";
}

TEST(ListenerStartTest, AnUnreachableServerFailsTheStart) {
  auto settings = pgtest::SettingsFromEnvironment();
  ASSERT_TRUE(settings) << settings.error().Message();
  auto options = pgtest::TestOptions(*settings);
  options.push_back(WithDatabase("velmora_no_such_database"));
  // With no subscriptions there is no LISTEN to fail, which leaves connecting as the step under
  // test.
  auto listener = NewListener(NewConfig(options), {});
  ASSERT_FALSE(listener);
  // rfind from position 0 tests for a prefix; "listen: " is what Start adds.
  EXPECT_EQ(listener.error().Message().rfind("listen: connect: ", 0), 0u)
      << listener.error().Message();
}

}  // namespace
}  // namespace db
