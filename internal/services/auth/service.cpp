/*
 * Issues signed tokens, passes password work to the bcrypt functions and reads back the claims of
 * a request. The clock, the sleep and the revocation lookup are functions fixed at construction,
 * which lets a caller control time. Init checks the configuration before it builds a Service; the
 * constructor checks nothing.
 */
#include "internal/services/auth/service.h"

#include <thread>
#include <utility>

#include "common/jwt/jwt.h"
#include "common/web/ctx.h"
#include "internal/services/auth/password.h"

namespace auth {

namespace {

// A sign-out and a password change can each make one second's token revoked;
// past that many waits the token is issued anyway and will be refused.
constexpr int kMaxWaits = 2;

}  // namespace

// Empty `now` and `sleep` are replaced here, so they are called without a test; `revoked_` may
// stay empty and is tested before use.
Service::Service(std::shared_ptr<const Config> config, NowFunc now, RevokedFunc revoked,
                 SleepFunc sleep)
    : config_(std::move(config)),
      now_(now ? std::move(now) : NowFunc([] { return std::chrono::system_clock::now(); })),
      revoked_(std::move(revoked)),
      sleep_(sleep ? std::move(sleep)
                   : SleepFunc([](TimePoint until) { std::this_thread::sleep_until(until); })) {}

errors::Result<std::string> Service::GeneratePasswordHash(std::string_view password) const {
  return HashPassword(password);
}

bool Service::IsCorrectPassword(std::string_view password, std::string_view hash) const {
  return PasswordMatches(password, hash);
}

errors::Result<std::string> Service::GenerateTokenFor(std::string_view username) const {
  // The clock's tick may be coarser than a nanosecond; the cast keeps the sums below TimePoints.
  const auto lifetime = std::chrono::duration_cast<TimePoint::duration>(config_->JWTLifeTime());
  int64_t exp = 0;
  for (int waits = 0;; ++waits) {
    const auto expires = now_() + lifetime;
    // At 100.9 s with a lifetime of 3600 s, "exp" is 3700. If that is revoked, the sleep ends at
    // 3701 - 3600 = 101 s, when "exp" becomes 3701.
    exp = std::chrono::floor<std::chrono::seconds>(expires.time_since_epoch()).count();
    if (!revoked_ || waits == kMaxWaits || !revoked_(username, exp)) break;
    // The moment at which "exp" moves on to the next second.
    sleep_(TimePoint(std::chrono::seconds(exp + 1)) - lifetime);
  }
  boost::json::object claims;
  // Boost.JSON objects keep insertion order, so these two lines set the order in the token.
  claims["exp"] = exp;
  claims["name"] = username;
  const boost::json::object header{{"alg", "HS256"}, {"typ", "JWT"}};
  return jwt::Sign(header, claims, config_->JWTSecretKey());
}

errors::Result<boost::json::object> Service::GetClaims(const web::Ctx& ctx) const {
  return GetClaims(ctx.Locals(kUserLocal));
}

errors::Result<boost::json::object> Service::GetClaims(const std::any* user_local) const {
  if (user_local == nullptr) return errors::Fail("no verified token");
  // The pointer form of any_cast gives null for another type instead of throwing.
  const auto* claims = std::any_cast<boost::json::object>(user_local);
  if (claims == nullptr) return errors::Fail("no verified token");
  return *claims;
}

errors::Result<Service> Init(std::shared_ptr<const Config> config, Service::NowFunc now,
                             Service::RevokedFunc revoked) {
  if (config == nullptr) return errors::Fail("no configuration");
  if (config->JWTSecretKey().empty()) return errors::Fail("empty JWT secret key");
  return Service(std::move(config), std::move(now), std::move(revoked));
}

}  // namespace auth
