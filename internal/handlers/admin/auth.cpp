#include <chrono>

#include "common/db/rows.h"
#include "common/web/cookie.h"
#include "internal/handlers/admin/admin.h"
#include "internal/handlers/admin/common.h"
#include "internal/models/forms.h"

namespace admin {
namespace {

errors::Status RenderLogin(web::Ctx& ctx, const models::LoginForm& form, bool has_errors) {
  view::Map bindings;
  bindings.emplace("form", view::Value::Record(form));
  bindings.emplace("hasErrors", has_errors);
  return ctx.Render("admin/login", view::Value(std::move(bindings)));
}

// What an unknown user name's password is compared with. Its text need not
// be secret, the sign-in is refused whatever the outcome; the hash is made at
// start with a fresh salt at the cost of real ones.
constexpr std::string_view kDummyPassword = "no such user";

// Every refusal looks alike: the page does not tell which step failed, nor
// does the time, since an unknown user name costs one bcrypt comparison as a
// wrong password does.
errors::Status SignIn(web::Ctx& ctx, const ConfigService& config, const AuthService& auth,
                      const UserRepository& users, const std::string& dummy_hash) {
  const validator::Validator validator;
  models::LoginForm form;
  if (!detail::IsSubmission(ctx)) return RenderLogin(ctx, form, false);
  if (auto read = detail::ReadForm(ctx, form); !read) return read;
  if (!validator.Validate(form).empty()) return RenderLogin(ctx, form, true);

  auto user = users.Get(ctx.Context(), form.Username);
  if (!user) {
    if (errors::Is(user.error(), db::kErrNoRows)) {
      static_cast<void>(auth.IsCorrectPassword(form.Password, dummy_hash));
      return RenderLogin(ctx, form, true);
    }
    return errors::Fail(detail::LogFailure(ctx, std::move(user.error())));
  }
  if (!auth.IsCorrectPassword(form.Password, user->Password)) return RenderLogin(ctx, form, true);

  if (auto set = detail::SetTokenCookie(ctx, config, auth, *user); !set) return set;
  return ctx.Redirect("/admin");
}

// Sign-out ends the token it came with, on every instance.
errors::Status SignOut(web::Ctx& ctx, const ConfigService& config, const AuthService& auth,
                       const RevocationService& revocations) {
  auto claims = auth.GetClaims(ctx);
  if (!claims) return errors::Fail(detail::LogFailure(ctx, std::move(claims.error())));
  // The token check let only tokens with an integer "exp" through.
  const auto* exp = claims->if_contains("exp");
  if (exp == nullptr || !exp->is_int64()) {
    return errors::Fail(detail::LogFailure(ctx, errors::Error("sign-out: token without exp")));
  }
  const auto revocation = models::Revocation::Token(detail::ClaimedName(*claims), exp->get_int64());
  if (auto revoked = revocations.Revoke(ctx.Context(), revocation); !revoked) {
    return errors::Fail(detail::LogFailure(ctx, std::move(revoked.error())));
  }
  web::Cookie cookie;
  cookie.name = config.JWTCookie();
  cookie.expires = std::chrono::system_clock::now() - std::chrono::seconds(1);
  cookie.path = "/";
  cookie.same_site = "Lax";
  cookie.http_only = true;
  cookie.secure = config.SecureCookie();
  ctx.SetCookie(cookie);
  return ctx.Redirect("/admin/login");
}

}  // namespace

namespace detail {

errors::Status SetTokenCookie(web::Ctx& ctx, const ConfigService& config, const AuthService& auth,
                              const models::User& user) {
  auto token = auth.GenerateToken(user);
  if (!token) return errors::Fail(LogFailure(ctx, std::move(token.error())));
  web::Cookie cookie;
  cookie.name = config.JWTCookie();
  cookie.value = std::move(*token);
  cookie.expires = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::system_clock::now() + config.JWTLifeTime());
  cookie.path = "/";
  cookie.same_site = "Lax";
  // Scripts never need the token; keeping it from them blunts script injection.
  cookie.http_only = true;
  cookie.secure = config.SecureCookie();
  ctx.SetCookie(cookie);
  return {};
}

}  // namespace detail

errors::Result<web::Handler> LoginHandler(std::shared_ptr<const ConfigService> config,
                                          std::shared_ptr<const AuthService> auth,
                                          std::shared_ptr<const UserRepository> users) {
  auto dummy = auth->GeneratePasswordHash(kDummyPassword);
  if (!dummy) return std::unexpected(errors::Wrap(std::move(dummy.error()), "dummy password hash"));
  auto dummy_hash = std::make_shared<const std::string>(std::move(*dummy));
  return web::Handler([config, auth, users, dummy_hash](web::Ctx& ctx) {
    return SignIn(ctx, *config, *auth, *users, *dummy_hash);
  });
}

web::Handler LogoutHandler(std::shared_ptr<const ConfigService> config,
                           std::shared_ptr<const AuthService> auth,
                           std::shared_ptr<const RevocationService> revocations) {
  return [config, auth, revocations](web::Ctx& ctx) {
    return SignOut(ctx, *config, *auth, *revocations);
  };
}

}  // namespace admin
