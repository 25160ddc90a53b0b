#include "internal/services/auth/service.h"

#include <utility>

#include "common/jwt/jwt.h"
#include "common/web/ctx.h"
#include "internal/services/auth/password.h"

namespace auth {

Service::Service(std::shared_ptr<const Config> config, NowFunc now)
    : config_(std::move(config)),
      now_(now ? std::move(now) : NowFunc([] { return std::chrono::system_clock::now(); })) {}

errors::Result<std::string> Service::GeneratePasswordHash(std::string_view password) const {
  return HashPassword(password);
}

bool Service::IsCorrectPassword(std::string_view password, std::string_view hash) const {
  return PasswordMatches(password, hash);
}

errors::Result<std::string> Service::GenerateTokenFor(std::string_view username) const {
  const auto expires = now_() + config_->JWTLifeTime();
  const int64_t exp = std::chrono::floor<std::chrono::seconds>(expires.time_since_epoch()).count();
  boost::json::object claims;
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
  const auto* claims = std::any_cast<boost::json::object>(user_local);
  if (claims == nullptr) return errors::Fail("no verified token");
  return *claims;
}

errors::Result<Service> Init(std::shared_ptr<const Config> config, Service::NowFunc now) {
  if (config == nullptr) return errors::Fail("no configuration");
  if (config->JWTSecretKey().empty()) return errors::Fail("empty JWT secret key");
  return Service(std::move(config), std::move(now));
}

}  // namespace auth
