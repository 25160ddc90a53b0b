// The fixed-window limiter, driven by a fake clock.
#include "common/web/limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/web/app.h"
#include "common/web/test_http.h"

namespace web {
namespace {

class LimiterTest : public ::testing::Test {
 protected:
  // With `failures_only`, only answers of 401 count; the handler answers 401
  // unless the request carries "X-Right: 1", and fails with an error of its
  // own for "X-Right: fail". `refuse` is the limiter's own.
  void Build(int max, std::chrono::nanoseconds expiration, bool failures_only = false,
             std::function<errors::Status(Ctx&, int64_t)> refuse = {}) {
    app_ = std::make_unique<App>(Config{});
    limiter::Config config{.max = max,
                           .expiration = expiration,
                           .key = [](Ctx& ctx) { return std::string(ctx.Get("X-Client")); },
                           .clock = [this] { return now_.load(); },
                           .refuse = std::move(refuse)};
    if (failures_only) {
      config.counts_failure = [](const Ctx& ctx) { return ctx.StatusCode() == 401; };
    }
    app_->All("/login", limiter::New(std::move(config)), [](Ctx& ctx) -> errors::Status {
      if (ctx.Get("X-Right") == "fail") return errors::Fail("database down");
      if (ctx.Get("X-Right") != "1") ctx.Status(401);
      ctx.SendString("form");
      return {};
    });
  }
  testing::Response Hit(const std::string& method = "GET", const std::string& client = "a",
                        bool right = true) {
    return HitWith(method, client, right ? "1" : "0");
  }
  testing::Response HitWith(const std::string& method, const std::string& client,
                            const std::string& right) {
    return testing::ParseResponse(
        app_->Serve(method + " /login HTTP/1.1\r\nHost: t\r\nX-Client: " + client +
                    "\r\nX-Right: " + right + "\r\nContent-Length: 0\r\n\r\n"));
  }

  std::atomic<int64_t> now_{1'000'000};
  std::unique_ptr<App> app_;
};

TEST_F(LimiterTest, FourthRequestInTheWindowIsRefused) {
  Build(3, std::chrono::seconds(60));
  for (int i = 0; i < 3; ++i) {
    const auto response = Hit(i == 1 ? "POST" : "GET");  // every method counts
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("X-RateLimit-Limit"), "3");
    EXPECT_EQ(response.Header("X-RateLimit-Remaining"), std::to_string(2 - i));
    EXPECT_EQ(response.Header("X-RateLimit-Reset"), "60");
  }
  now_ += 15;
  auto refused = Hit();
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "Too Many Requests");
  EXPECT_EQ(refused.Header("Retry-After"), "45");
  EXPECT_FALSE(refused.Header("X-RateLimit-Remaining"));
  EXPECT_EQ(Hit("GET", "b").status, 200);  // another client has its own count

  now_ += 44;  // one second left
  EXPECT_EQ(Hit().Header("Retry-After"), "1");
  now_ += 1;  // the window has ended
  const auto again = Hit();
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.Header("X-RateLimit-Remaining"), "2");
  EXPECT_EQ(again.Header("X-RateLimit-Reset"), "60");
}

TEST_F(LimiterTest, DefaultsForZeroMaxAndShortWindow) {
  Build(0, std::chrono::milliseconds(900));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Hit().status, 200) << i;
  const auto refused = Hit();
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.Header("Retry-After"), "60");
}

TEST_F(LimiterTest, FractionOfASecondIsDropped) {
  Build(1, std::chrono::milliseconds(2900));
  EXPECT_EQ(Hit().Header("X-RateLimit-Reset"), "2");
  now_ += 2;
  EXPECT_EQ(Hit().status, 200);
}

// A page that polls with the right credentials is never refused; guesses
// still fill the window, after which even the right credentials wait for it.
TEST_F(LimiterTest, CountingFailuresOnlyLetsRightRequestsThrough) {
  Build(3, std::chrono::seconds(60), /*failures_only=*/true);
  for (int i = 0; i < 10; ++i) {
    const auto polled = Hit();
    ASSERT_EQ(polled.status, 200) << i;
    EXPECT_EQ(polled.Header("X-RateLimit-Remaining"), "3") << i;
  }
  for (int i = 0; i < 3; ++i) {
    const auto guess = Hit("GET", "a", /*right=*/false);
    EXPECT_EQ(guess.status, 401) << i;
    EXPECT_EQ(guess.Header("X-RateLimit-Remaining"), std::to_string(2 - i)) << i;
  }
  now_ += 10;
  const auto refused = Hit();
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.Header("Retry-After"), "50");
  EXPECT_EQ(Hit("GET", "b").status, 200);  // another client has its own count
  now_ += 50;
  EXPECT_EQ(Hit().status, 200);
}

// A failure of the server's own is no guess: it never fills the window. A
// refusal hook answers in the limiter's place, told when the window ends.
TEST_F(LimiterTest, ErrorsNeverCountAndTheRefusalMayBeTheSitesOwn) {
  Build(2, std::chrono::seconds(60), /*failures_only=*/true, [](Ctx& ctx, int64_t retry_after) {
    ctx.SendString("wait " + std::to_string(retry_after));
    return errors::Status{};
  });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(HitWith("POST", "a", "fail").status, 500) << i;
  EXPECT_EQ(Hit().Header("X-RateLimit-Remaining"), "2");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Hit("POST", "a", /*right=*/false).status, 401) << i;
  now_ += 15;
  const auto refused = Hit();
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.Header("Retry-After"), "45");
  EXPECT_EQ(refused.body, "wait 45");
}

// A route whose handler reads a body: the guard runs on the head, before the
// body is read, so failures are counted by the counter after the handler.
TEST(LimiterSplitTest, FailuresOfAHandlerThatReadsTheBodyCountAndRefusalsReadNoBody) {
  App app(Config{});
  int handled = 0;
  auto limits = limiter::NewSplit(limiter::Config{
      .max = 2,
      .expiration = std::chrono::seconds(60),
      .clock = [] { return int64_t{1'000'000}; },
      .counts_failure = [](const Ctx& ctx) { return ctx.StatusCode() == 401; },
  });
  app.Post("/login", HeadGuard{std::move(limits.guard)}, std::move(limits.counter),
           [&handled](Ctx& ctx) -> errors::Status {
             ++handled;
             if (ctx.Body() != "right") ctx.Status(401);
             ctx.SendString("form");
             return {};
           });
  const auto post = [&app](const std::string& body) {
    return testing::ParseResponse(app.Serve("POST /login HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body));
  };
  const struct {
    std::string body;
    int status;
    const char* remaining;  // nullptr: no header
  } steps[] = {
      {"right", 200, "2"}, {"wrong", 401, "1"},     {"right", 200, "1"},
      {"wrong", 401, "0"}, {"right", 429, nullptr},
  };
  for (const auto& step : steps) {
    const auto response = post(step.body);
    EXPECT_EQ(response.status, step.status) << step.body;
    EXPECT_EQ(response.Header("X-RateLimit-Remaining"),
              step.remaining ? std::optional<std::string>(step.remaining) : std::nullopt);
  }
  EXPECT_EQ(handled, 4) << "the refused request never reached the handler";
}

}  // namespace
}  // namespace web
