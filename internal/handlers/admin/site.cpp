// The site page: the blog's name, words, pictures, language, list length and
// menu. A save stores them, and every instance shows them at once (and drops
// every cached page, which showed the old ones).
#include <algorithm>

#include "internal/handlers/admin/admin.h"
#include "internal/handlers/admin/common.h"
#include "internal/handlers/admin/site_form.h"
#include "internal/i18n/i18n.h"

namespace admin {
namespace {

constexpr std::string_view kSitePage = "/admin/site";
// Blank rows under the menu's links, for new ones.
constexpr std::size_t kBlankMenuRows = 3;

// The menu editor's rows: the form's links, then blank ones, each with its
// number and its error.
view::Value MenuRows(const models::SiteForm& form, const detail::ErrorMap& errors) {
  const std::size_t links =
      std::max({form.MenuLabel.size(), form.MenuKind.size(), form.MenuTarget.size()});
  const std::size_t rows =
      std::min(links + kBlankMenuRows, std::max(links, site_form::kMaxMenuItems));
  const auto at = [](const std::vector<std::string>& list, std::size_t i) {
    return i < list.size() ? list[i] : std::string();
  };
  view::List list;
  for (std::size_t row = 0; row < rows; ++row) {
    view::Map entry;
    entry.emplace("number", static_cast<std::uint64_t>(row + 1));
    entry.emplace("label", at(form.MenuLabel, row));
    const std::string kind = at(form.MenuKind, row);
    entry.emplace("kind", kind.empty() ? std::string("page") : kind);
    entry.emplace("target", at(form.MenuTarget, row));
    const auto error = errors.find("SiteForm.Menu." + std::to_string(row + 1));
    if (error != errors.end()) entry.emplace("error", error->second);
    list.emplace_back(std::move(entry));
  }
  return view::Value(std::move(list));
}

errors::Status RenderSite(web::Ctx& ctx, const models::SiteForm& form,
                          const detail::ErrorMap& errors, bool saved) {
  view::Map bindings;
  bindings.emplace("form", view::Value::Record(form));
  bindings.emplace("errors", detail::ErrorsValue(errors));
  if (!errors.empty()) bindings.emplace("invalid", true);
  bindings.emplace("menuRows", MenuRows(form, errors));
  bindings.emplace("section", "site");
  bindings.emplace("title", site_form::Text(i18n::Language(ctx), "title"));
  if (saved) bindings.emplace("saved", site_form::Text(i18n::Language(ctx), "saved"));
  return ctx.Render("admin/site", view::Value(std::move(bindings)), detail::kLayout);
}

errors::Status EditSite(web::Ctx& ctx, SiteSettings& site) {
  const i18n::Lang lang = i18n::Language(ctx);
  if (!detail::IsSubmission(ctx)) {
    return RenderSite(ctx, site_form::FromSettings(*site.Current(), lang), {},
                      ctx.Query("saved").has_value());
  }
  auto validator = detail::NewFormValidator(ctx);
  if (!validator) return errors::Fail(std::move(validator.error()));
  models::SiteForm form;
  if (auto read = detail::ReadForm(ctx, form); !read) return read;
  detail::ErrorMap errors = validator->Validate(form);
  site_form::Checked checked = site_form::ToSettings(form, lang);
  // The validator's message for a field goes first: it names the rule broken.
  errors.merge(checked.errors);
  if (!errors.empty()) return RenderSite(ctx, form, errors, false);
  if (auto saved = site.Save(ctx.Context(), checked.settings); !saved) {
    return errors::Fail(detail::LogFailure(ctx, std::move(saved.error())));
  }
  return ctx.Redirect(std::string(kSitePage) + "?saved");
}

}  // namespace

web::Handler SiteHandler(std::shared_ptr<SiteSettings> site) {
  return [site = std::move(site)](web::Ctx& ctx) { return EditSite(ctx, *site); };
}

}  // namespace admin
