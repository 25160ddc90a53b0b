#include <chrono>

#include "common/validator/utf8.h"
#include "internal/handlers/admin/admin.h"
#include "internal/handlers/admin/common.h"
#include "internal/i18n/i18n.h"
#include "internal/models/forms.h"

namespace admin {
namespace {

errors::Status RenderChangePassword(web::Ctx& ctx, const i18n::Lang& lang,
                                    const models::ChangePasswordForm& form,
                                    const detail::ErrorMap& errors) {
  view::Map bindings;
  bindings.emplace("form", view::Value::Record(form));
  bindings.emplace("errors", detail::ErrorsValue(errors));
  bindings.emplace("section", "change_password");
  bindings.emplace("title", i18n::T(lang, "admin_change_password_title"));
  return ctx.Render("admin/user_change_password", view::Value(std::move(bindings)),
                    detail::kLayout);
}

// A change ends every session of the user that began before it, this
// browser's too, which then gets a new token.
// The message for a new password the form cannot take, or "".
std::string NewPasswordProblem(const i18n::Lang& lang, std::string_view password) {
  if (validator::CountCodePoints(password) < kMinPasswordCharacters) {
    return i18n::T(lang, "admin_new_password_too_short");
  }
  if (password.size() > kMaxPasswordBytes) return i18n::T(lang, "admin_new_password_too_long");
  return {};
}

errors::Status ChangeUserPassword(web::Ctx& ctx, const ConfigService& config,
                                  const AuthService& auth, const UserRepository& users,
                                  const RevocationService& revocations) {
  const i18n::Lang lang = i18n::Language(ctx);
  auto validator = detail::NewFormValidator(ctx);
  if (!validator) return errors::Fail(std::move(validator.error()));
  detail::ErrorMap errors;
  models::ChangePasswordForm form;
  if (!detail::IsSubmission(ctx)) return RenderChangePassword(ctx, lang, form, errors);
  if (auto read = detail::ReadForm(ctx, form); !read) return read;
  errors = validator->Validate(form);
  if (!errors.empty()) return RenderChangePassword(ctx, lang, form, errors);
  // Refused before the old password's bcrypt comparison, which it needs not.
  if (std::string problem = NewPasswordProblem(lang, form.NewPassword); !problem.empty()) {
    errors["ChangePasswordForm.NewPassword"] = std::move(problem);
    return RenderChangePassword(ctx, lang, form, errors);
  }

  auto claims = auth.GetClaims(ctx);
  if (!claims) return errors::Fail(detail::LogFailure(ctx, std::move(claims.error())));
  auto user = users.Get(ctx.Context(), detail::ClaimedName(*claims));
  if (!user) return errors::Fail(detail::LogFailure(ctx, std::move(user.error())));
  if (!auth.IsCorrectPassword(form.OldPassword, user->Password)) {
    errors["ChangePasswordForm.OldPassword"] = i18n::T(lang, "admin_incorrect_old_password");
    return RenderChangePassword(ctx, lang, form, errors);
  }
  auto hash = auth.GeneratePasswordHash(form.NewPassword);
  if (!hash) return errors::Fail(detail::LogFailure(ctx, std::move(hash.error())));
  if (auto stored = users.UpdatePassword(ctx.Context(), user->ID, *hash); !stored) {
    return errors::Fail(detail::LogFailure(ctx, std::move(stored.error())));
  }
  const auto ended = models::Revocation::Before(user->Username, std::chrono::system_clock::now());
  if (auto revoked = revocations.Revoke(ctx.Context(), ended); !revoked) {
    return errors::Fail(detail::LogFailure(ctx, std::move(revoked.error())));
  }
  if (auto set = detail::SetTokenCookie(ctx, config, auth, *user); !set) return set;
  return ctx.Redirect("/admin");
}

}  // namespace

web::Handler ChangePassword(std::shared_ptr<const ConfigService> config,
                            std::shared_ptr<const AuthService> auth,
                            std::shared_ptr<const UserRepository> users,
                            std::shared_ptr<const RevocationService> revocations) {
  return [config, auth, users, revocations](web::Ctx& ctx) {
    return ChangeUserPassword(ctx, *config, *auth, *users, *revocations);
  };
}

}  // namespace admin
