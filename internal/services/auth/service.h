// The authentication service: password hashes, the signed token that marks a
// browser as signed in, and the claims of a request's verified token.
#pragma once

#include <any>
#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/errors/errors.h"
#include "internal/ports/admin.h"
#include "internal/services/auth/config.h"

namespace web {
class Ctx;
}

namespace auth {

// The request value under which the token middleware keeps the verified
// claims, as a boost::json::object.
inline constexpr std::string_view kUserLocal = "user";

class Service final : public admin::AuthService {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using NowFunc = std::function<TimePoint()>;
  // Whether the token of a user with this "exp" has been revoked.
  using RevokedFunc = std::function<bool(std::string_view username, std::int64_t exp)>;
  using SleepFunc = std::function<void(TimePoint until)>;

  // `now` defaults to the system clock and `sleep` to sleeping on it;
  // without `revoked` no token counts as revoked.
  explicit Service(std::shared_ptr<const Config> config, NowFunc now = {}, RevokedFunc revoked = {},
                   SleepFunc sleep = {});

  // bcrypt at cost 10 with a fresh salt; fails over 72 bytes.
  errors::Result<std::string> GeneratePasswordHash(std::string_view password) const override;
  // The typed password first, the stored hash second. Never fails: any
  // problem, a malformed hash included, is a mismatch.
  bool IsCorrectPassword(std::string_view password, std::string_view hash) const override;

  // An HS256 token with the claims "exp" (now plus the lifetime, in whole
  // seconds) and "name", in that order. Only the user's Username is read.
  // A token that would be revoked the moment it is made (a sign-out or a
  // password change within this second) is made in the next second instead.
  errors::Result<std::string> GenerateToken(const models::User& user) const override {
    return GenerateTokenFor(user.Username);
  }
  errors::Result<std::string> GenerateTokenFor(std::string_view username) const;

  // The claims the token middleware stored as the request value "user";
  // fails when the request carries no verified token.
  errors::Result<boost::json::object> GetClaims(const web::Ctx& ctx) const override;
  errors::Result<boost::json::object> GetClaims(const std::any* user_local) const;

 private:
  std::shared_ptr<const Config> config_;
  NowFunc now_;
  RevokedFunc revoked_;
  SleepFunc sleep_;
};

// Refuses an empty signing key: with it anyone could forge a token.
errors::Result<Service> Init(std::shared_ptr<const Config> config, Service::NowFunc now = {},
                             Service::RevokedFunc revoked = {});

}  // namespace auth
