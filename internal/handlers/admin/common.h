// Steps the administration handlers share.
#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logger/logger.h"
#include "common/validator/translator.h"
#include "common/validator/validator.h"
#include "common/view/value.h"
#include "common/web/ctx.h"
#include "internal/handlers/admin/form_checks.h"
#include "internal/handlers/public/failure_log.h"
#include "internal/handlers/public/page_keys.h"
#include "internal/i18n/i18n.h"
#include "internal/i18n/validation.h"
#include "internal/ports/admin.h"

namespace admin::detail {

inline constexpr std::string_view kLayout = "admin/_layout";
// The language whose cached public pages a change drops: the site's, which
// the request carries (a change of language drops every page anyway).
inline std::string PublicLanguage(const web::Ctx& ctx) { return i18n::Language(ctx).code; }

using ErrorMap = std::map<std::string, std::string>;

// Tells the cache that a write that ran alone committed and which public
// pages it made stale. A failure to tell the other instances is logged, never
// returned: the write stands, and the cache tells them again until they hear.
inline void Invalidate(const web::Ctx& ctx, CacheService& cache, std::vector<std::string> keys) {
  if (auto told = cache.Invalidate(std::move(keys)); !told) {
    logger::Error(ctx.Context(), told.error().Message());
  }
}

// The public page under `page_key` and the feeds and sitemap that list it,
// for every site address and tag.
inline std::vector<std::string> PublicPageKeys(std::string_view lang, std::string_view page_key) {
  std::vector<std::string> keys{std::string(page_key)};
  for (std::string& key : handler::DocumentKeys(lang)) keys.push_back(std::move(key));
  return keys;
}

// Drops the public page under `page_key` and what lists it, after a write
// that ran alone.
inline void DropPublicPage(const web::Ctx& ctx, CacheService& cache, std::string_view page_key) {
  Invalidate(ctx, cache, PublicPageKeys(PublicLanguage(ctx), page_key));
}

// An addition makes no cached page stale by name; the cache may still drop
// pages (every one, when told to purge on every write).
inline void AddedContent(const web::Ctx& ctx, CacheService& cache) { Invalidate(ctx, cache, {}); }

// A request is a submission exactly when its method is POST.
inline bool IsSubmission(const web::Ctx& ctx) { return ctx.Method() == "POST"; }

using handler::LogFailure;

// Reads the posted body into `form`; a body that cannot be read is logged at
// information level.
template <class Form>
errors::Status ReadForm(web::Ctx& ctx, Form& form) {
  if (auto read = ctx.BodyParser(form); !read) {
    logger::Info(ctx.Context(), read.error().Message());
    return read;
  }
  return {};
}

// The "name" claim of a verified token; empty when it is not a text.
inline std::string ClaimedName(const boost::json::object& claims) {
  const auto* name = claims.if_contains("name");
  return name != nullptr && name->is_string() ? std::string(name->get_string()) : std::string();
}

// Issues a token for `user` and sets it as the authentication cookie (auth.cpp).
errors::Status SetTokenCookie(web::Ctx& ctx, const ConfigService& config, const AuthService& auth,
                              const models::User& user);

// A validator with the messages of the request's language, new for each
// request.
struct FormValidator {
  validator::Validator validator;
  std::optional<validator::Translator> translator;

  template <class Form>
  ErrorMap Validate(const Form& form) const {
    return i18n_helpers::FormatValidateErrors(validator.Validate(form), *translator);
  }
};

inline errors::Result<FormValidator> NewFormValidator(const web::Ctx& ctx) {
  FormValidator v;
  auto translator = i18n_helpers::GetTranslator(v.validator, i18n::Language(ctx));
  if (!translator) return errors::Fail(LogFailure(ctx, std::move(translator.error())));
  v.translator = std::move(*translator);
  return v;
}

// A URL belongs to another article or tag when a lookup finds one with a
// different id; a failed lookup counts as a free URL.
template <class Repository>
bool URLTakenByOther(const Repository& repository, const web::Ctx& ctx, const std::string& url,
                     std::optional<std::uint64_t> own_id) {
  auto found = repository.GetByURL(ctx.Context(), url);
  return found.has_value() && (!own_id || found->ID != *own_id);
}

// Adds the control-character message under "<form>.<field>" when `text`
// holds one and no rule has failed there already.
inline void RefuseControlCharacters(ErrorMap& errors, const i18n::Lang& lang, std::string_view form,
                                    std::string_view field, std::string_view text) {
  if (!HasControlCharacter(text)) return;
  errors.try_emplace(
      std::string(form) + "." + std::string(field),
      i18n::T(lang, "err_control_characters", i18n_helpers::FieldDisplayName(lang, field)));
}

inline view::Value ErrorsValue(const ErrorMap& errors) {
  view::Map map;
  for (const auto& [key, message] : errors) map.emplace(key, message);
  return view::Value(std::move(map));
}

}  // namespace admin::detail
