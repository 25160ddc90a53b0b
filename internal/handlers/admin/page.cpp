#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/db/rows.h"
#include "common/web/error.h"
#include "internal/handlers/admin/admin.h"
#include "internal/handlers/admin/article_text.h"
#include "internal/handlers/admin/common.h"
#include "internal/handlers/public/page_keys.h"
#include "internal/helpers/request/request.h"
#include "internal/i18n/i18n.h"
#include "internal/mapper/mapper.h"
#include "internal/ports/pages.h"

namespace admin {
namespace {

constexpr std::string_view kListPath = "/admin/page";
constexpr std::string_view kEditTemplate = "admin/page_edit";
constexpr std::string_view kURLField = "PageForm.URL";

// What the public side caches of a page: its own page and the sitemap that
// lists it. The page's key also tells every instance to read the addresses
// of the active pages again.
std::vector<std::string> StaleKeys(const web::Ctx& ctx,
                                   std::initializer_list<std::string_view> urls) {
  const std::string lang = detail::PublicLanguage(ctx);
  std::vector<std::string> keys;
  for (const std::string_view url : urls) {
    std::string key = pages::PageKey(lang, url);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  keys.push_back(handler::SitemapKey(lang));
  return keys;
}

errors::Status RenderEdit(web::Ctx& ctx, std::string title, bool show_apply,
                          const std::optional<models::PageForm>& form,
                          const detail::ErrorMap& errors) {
  view::Map bindings;
  if (form) bindings.emplace("form", view::Value::Record(*form));
  bindings.emplace("errors", detail::ErrorsValue(errors));
  bindings.emplace("section", "page");
  bindings.emplace("title", std::move(title));
  bindings.emplace("show_apply", show_apply);
  return ctx.Render(kEditTemplate, view::Value(std::move(bindings)), detail::kLayout);
}

// The one path segment of a top-level address, as a reader can type it and
// a link can carry it unencoded in its ASCII part: letters (any script),
// digits, "-", ".", "_" and "~", not starting with a dot ("." and ".." name
// folders, and dot names are kept for files such as .well-known).
bool IsPageAddress(std::string_view url) {
  if (url.empty() || url.front() == '.') return false;
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) continue;  // a letter of another script; the rules check UTF-8
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (!allowed) return false;
  }
  return true;
}

// A form as checked: its messages and, when its text converted, the HTML
// the text stands for.
struct CheckedForm {
  detail::ErrorMap errors;
  std::string html;
};

// The form's messages: its rules on the HTML its text stands for, then the
// address: its shape, then whether the site or another page has it.
CheckedForm CheckForm(const web::Ctx& ctx, const detail::FormValidator& validator,
                      const PageServices& s, const models::PageForm& form,
                      std::optional<std::uint64_t> own_id) {
  const i18n::Lang lang = i18n::Language(ctx);
  models::PageForm checked = form;
  auto html = detail::ArticleHTML(*s.markdown, form.Text, form.Format);
  if (html) checked.Text = *html;
  CheckedForm out{validator.Validate(checked), html ? std::move(*html) : std::string()};
  detail::ErrorMap& errors = out.errors;
  if (!html) errors["PageForm.Text"] = detail::ConversionRefusal(lang, *s.markdown, html.error());
  if (errors.contains(std::string(kURLField))) return out;
  if (!IsPageAddress(form.URL)) {
    errors[std::string(kURLField)] = i18n::T(lang, "err_page_address_invalid");
  } else if (s.reserved->IsReserved(form.URL)) {
    errors[std::string(kURLField)] = i18n::T(lang, "err_page_address_reserved", form.URL);
  } else if (detail::URLTakenByOther(*s.pages, ctx, form.URL, own_id)) {
    errors[std::string(kURLField)] = i18n::T(lang, "err_page_exists");
  }
  return out;
}

// The stored page of a valid form: its text as HTML, with the Markdown
// source kept when it is written in Markdown.
models::Page StoredPage(const models::PageForm& form, std::string html) {
  models::Page page;
  page.ID = form.ID;
  page.URL = form.URL;
  page.Title = form.Title;
  page.Text = std::move(html);
  page.Markdown = {form.Text, form.Format == detail::kMarkdownFormat};
  page.MetaDescription = {form.MetaDescription, !form.MetaDescription.empty()};
  page.IsActive = form.IsActive;
  return page;
}

// Runs `write` and announces `stale_keys` in one transaction; once it has
// committed, reads the active addresses here again and then drops the pages,
// so that no request in between builds a page from the old addresses.
errors::Status WriteAndAnnounce(const web::Ctx& ctx, const PageServices& s,
                                const std::vector<std::string>& stale_keys,
                                const TransactionManager::Work& write) {
  const auto written = s.tm->ReadCommitted(ctx.Context(), [&](const context::Context& tx) {
    if (auto done = write(tx); !done) return done;
    return s.cache->AnnounceInTransaction(tx, stale_keys);
  });
  if (!written) return errors::Fail(detail::LogFailure(ctx, written.error()));
  // The write stands; the notice makes this instance read them again too.
  if (auto loaded = s.directory->Load(ctx.Context()); !loaded) {
    logger::Error(ctx.Context(), loaded.error().Message());
  }
  s.cache->Committed(stale_keys);
  return {};
}

errors::Status AddPage(web::Ctx& ctx, const PageServices& s) {
  auto validator = detail::NewFormValidator(ctx);
  if (!validator) return errors::Fail(std::move(validator.error()));
  const std::string title = i18n::T(i18n::Language(ctx), "admin_add_page_title");
  models::PageForm form;
  form.Format = detail::kMarkdownFormat;  // new pages start in Markdown
  if (!detail::IsSubmission(ctx)) return RenderEdit(ctx, title, false, form, {});

  form.Format.clear();
  if (auto read = detail::ReadForm(ctx, form); !read) return read;
  if (form.Format.empty()) form.Format = detail::kHTMLFormat;
  CheckedForm checked = CheckForm(ctx, *validator, s, form, std::nullopt);
  if (!checked.errors.empty()) return RenderEdit(ctx, title, false, form, checked.errors);

  const models::Page page = StoredPage(form, std::move(checked.html));
  const auto saved = WriteAndAnnounce(ctx, s, StaleKeys(ctx, {page.URL}),
                                      [&](const context::Context& tx) -> errors::Status {
                                        auto id = s.pages->Add(tx, page);
                                        if (!id) return std::unexpected(std::move(id.error()));
                                        return {};
                                      });
  if (!saved) return saved;
  return ctx.Redirect(std::string(kListPath));
}

// The page of the route's id; a missing one is not found (the list may be
// older than a deletion made elsewhere).
errors::Result<models::Page> LoadPage(const web::Ctx& ctx, const PageRepository& pages) {
  auto id = request::ConvertToUint64(ctx, "id");
  if (!id) return errors::Fail(detail::LogFailure(ctx, std::move(id.error())));
  auto page = pages.GetByID(ctx.Context(), *id);
  if (!page) {
    if (errors::Is(page.error(), db::kErrNoRows)) return errors::Fail(web::NewError(404));
    return errors::Fail(detail::LogFailure(ctx, std::move(page.error())));
  }
  return page;
}

errors::Status SaveEdit(web::Ctx& ctx, const PageServices& s, const models::Page& before,
                        const detail::FormValidator& validator, const std::string& title) {
  models::PageForm form;
  form.ID = before.ID;
  if (auto read = detail::ReadForm(ctx, form); !read) return read;
  // A body without the switch keeps the way the page is written.
  if (form.Format.empty()) {
    form.Format = before.Markdown.Valid ? detail::kMarkdownFormat : detail::kHTMLFormat;
  }
  CheckedForm checked = CheckForm(ctx, validator, s, form, before.ID);
  if (!checked.errors.empty()) return RenderEdit(ctx, title, true, form, checked.errors);

  const models::Page page = StoredPage(form, std::move(checked.html));
  const auto saved =
      WriteAndAnnounce(ctx, s, StaleKeys(ctx, {before.URL, page.URL}),
                       [&](const context::Context& tx) { return s.pages->Update(tx, page); });
  if (!saved) return saved;
  const auto action = ctx.FormValue("action");
  if (!action || action->empty() || *action == "save") {
    return ctx.Redirect(std::string(kListPath));
  }
  return RenderEdit(ctx, title, true, form, {});
}

errors::Status EditPage(web::Ctx& ctx, const PageServices& s) {
  auto validator = detail::NewFormValidator(ctx);
  if (!validator) return errors::Fail(std::move(validator.error()));
  auto before = LoadPage(ctx, *s.pages);
  if (!before) return errors::Fail(std::move(before.error()));
  const std::string title = i18n::T(i18n::Language(ctx), "admin_edit_page_title");
  if (ctx.Method() == "GET") return RenderEdit(ctx, title, true, mapper::ToPageForm(*before), {});
  if (ctx.Method() == "POST") return SaveEdit(ctx, s, *before, *validator, title);
  return RenderEdit(ctx, title, true, std::nullopt, {});
}

errors::Status DeletePage(web::Ctx& ctx, const PageServices& s) {
  auto page = LoadPage(ctx, *s.pages);
  if (!page) return errors::Fail(std::move(page.error()));
  if (!detail::IsSubmission(ctx)) {
    view::Map bindings;
    bindings.emplace("page", page->Title);
    bindings.emplace("section", "page");
    return ctx.Render("admin/page_delete", view::Value(std::move(bindings)), detail::kLayout);
  }
  const auto deleted =
      WriteAndAnnounce(ctx, s, StaleKeys(ctx, {page->URL}),
                       [&](const context::Context& tx) { return s.pages->Delete(tx, page->ID); });
  if (!deleted) return deleted;
  return ctx.Redirect(std::string(kListPath));
}

}  // namespace

web::Handler PageListHandler(std::shared_ptr<const PageRepository> pages) {
  return [pages](web::Ctx& ctx) -> errors::Status {
    auto all = pages->GetAll(ctx.Context());
    if (!all) return errors::Fail(detail::LogFailure(ctx, std::move(all.error())));
    std::vector<dto::Page> list;
    list.reserve(all->size());
    for (const models::Page& page : *all) {
      dto::Page listed = mapper::ToPageDTO(ctx, page);
      listed.Text.clear();  // the list shows no text
      list.push_back(std::move(listed));
    }
    view::Map bindings;
    bindings.emplace("pages", view::Value::RecordList(std::move(list)));
    bindings.emplace("section", "page");
    return ctx.Render("admin/page", view::Value(std::move(bindings)), detail::kLayout);
  };
}

web::Handler AddPageHandler(PageServices services) {
  return [s = std::move(services)](web::Ctx& ctx) { return AddPage(ctx, s); };
}

web::Handler EditPageHandler(PageServices services) {
  return [s = std::move(services)](web::Ctx& ctx) { return EditPage(ctx, s); };
}

web::Handler DeletePageHandler(PageServices services) {
  return [s = std::move(services)](web::Ctx& ctx) { return DeletePage(ctx, s); };
}

}  // namespace admin
