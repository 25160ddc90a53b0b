#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "common/db/rows.h"
#include "common/web/error.h"
#include "internal/handlers/admin/admin.h"
#include "internal/handlers/admin/article_text.h"
#include "internal/handlers/admin/common.h"
#include "internal/handlers/admin/form_checks.h"
#include "internal/handlers/admin/revisions.h"
#include "internal/handlers/admin/save_failure.h"
#include "internal/handlers/public/page_keys.h"
#include "internal/helpers/datetime/datetime.h"
#include "internal/helpers/request/request.h"
#include "internal/i18n/i18n.h"
#include "internal/mapper/mapper.h"
#include "internal/models/forms.h"

namespace admin {
namespace {

constexpr std::string_view kArticleEditTemplate = "admin/article_edit";
// The text naming what an unanswered save may have stored.
constexpr std::string_view kArticleUnknown = "save_unknown_article";

struct EditPage {
  std::string title;
  bool show_apply = false;
  view::Value tags;
};

errors::Status RenderEdit(web::Ctx& ctx, const EditPage& page, const site::Settings& choices,
                          const std::optional<models::ArticleForm>& form,
                          const detail::ErrorMap& errors) {
  view::Map bindings;
  if (form) bindings.emplace("form", view::Value::Record(*form));
  bindings.emplace("errors", detail::ErrorsValue(errors));
  bindings.emplace("tags", page.tags);
  bindings.emplace("section", "article");
  bindings.emplace("title", page.title);
  bindings.emplace("show_apply", page.show_apply);
  if (choices.scheduling) {
    bindings.emplace("scheduling", true);
    bindings.emplace("time_zone", "UTC" + choices.time_zone);
  }
  if (choices.cover_optional) bindings.emplace("cover_optional", true);
  return ctx.Render(kArticleEditTemplate, view::Value(std::move(bindings)), detail::kLayout);
}

errors::Result<std::uint64_t> ParseTagID(std::string_view text) {
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return errors::Fail("parse tag id \"" + std::string(text) + "\": invalid unsigned number");
  }
  return id;
}

// The posted tag ids in order, repeats included; each is marked in ActiveTags.
errors::Result<std::vector<std::uint64_t>> PostedTagIDs(models::ArticleForm& form) {
  std::vector<std::uint64_t> ids;
  for (const std::string& text : form.Tags) {
    auto id = ParseTagID(text);
    if (!id) return std::unexpected(std::move(id.error()));
    ids.push_back(*id);
    form.ActiveTags[*id] = true;
  }
  return ids;
}

struct LinkChanges {
  std::vector<std::uint64_t> to_add;
  std::vector<std::uint64_t> to_remove;
};

// Removals in the order the current links were listed; additions in posted
// order, repeats included.
LinkChanges DiffLinks(const std::vector<models::Tag>& current,
                      const std::vector<std::uint64_t>& posted) {
  LinkChanges changes;
  const std::set<std::uint64_t> posted_set(posted.begin(), posted.end());
  std::set<std::uint64_t> current_set;
  for (const auto& tag : current) {
    current_set.insert(tag.ID);
    if (!posted_set.contains(tag.ID)) changes.to_remove.push_back(tag.ID);
  }
  for (const std::uint64_t id : posted) {
    if (!current_set.contains(id)) changes.to_add.push_back(id);
  }
  return changes;
}

errors::Result<std::vector<models::Tag>> LoadAllTags(const web::Ctx& ctx,
                                                     const TagRepository& tags) {
  auto all = tags.GetAll(ctx.Context());
  if (!all) return errors::Fail(detail::LogFailure(ctx, std::move(all.error())));
  return all;
}

// The author's choices, none when the site has made none.
site::Settings ChoicesOf(const std::shared_ptr<const SiteSettings>& site) {
  if (!site) return {};
  return *site->Current();
}

// The site's offset from UTC; none chosen is UTC.
std::chrono::minutes OffsetOf(const site::Settings& choices) {
  return site::ParseUTCOffset(choices.time_zone).value_or(std::chrono::minutes{0});
}

// The editor's date field: a date, or while scheduling a date and a time in
// the site's time.
std::string FormDateOf(std::chrono::system_clock::time_point time, const site::Settings& choices) {
  if (!choices.scheduling) return datetime::FormatDateForm(time);
  return datetime::FormatDateTimeForm(time + OffsetOf(choices));
}

// The services every article write goes through: one transaction over the
// article and its tag links (and, when saving, its Markdown source).
struct ArticleStore {
  const TransactionManager& tm;
  const ArticleRepository& articles;
  const ArticleTagRepository& article_tags;
  const CacheService& cache;
  // The kept versions a save may restore; none in a store without them.
  const RevisionRepository* revisions = nullptr;
  site::Settings choices = {};
};

ArticleStore StoreOf(const ArticleServices& s) {
  return {*s.tm, *s.articles, *s.article_tags, *s.cache, s.revisions.get(), ChoicesOf(s.site)};
}

// Runs `write` and then announces `stale_keys` in one transaction, so that
// the other instances hear of it exactly when it commits; drops the pages
// here once it has.
errors::Status WriteAndAnnounce(const web::Ctx& ctx, const ArticleStore& store,
                                const std::vector<std::string>& stale_keys,
                                const TransactionManager::Work& write) {
  const auto written = store.tm.ReadCommitted(ctx.Context(), [&](const context::Context& tx) {
    if (auto done = write(tx); !done) return done;
    return store.cache.AnnounceInTransaction(tx, stale_keys);
  });
  if (!written) return errors::Fail(detail::LogFailure(ctx, written.error()));
  store.cache.Committed(stale_keys);
  return {};
}

// A save's statement before its announcement: a Markdown article keeps its
// source, an HTML one loses any it had, and a form without a format leaves it
// alone.
errors::Status SaveSource(const context::Context& tx, const ArticleSourceRepository& sources,
                          std::uint64_t id, const models::ArticleForm& form) {
  if (form.Format.empty()) return {};
  if (form.Format == detail::kMarkdownFormat) return sources.Save(tx, id, form.Text);
  return sources.Delete(tx, id);
}

// The stored article of a valid form, with the HTML its text stands for.
errors::Result<models::Article> StoredArticle(const web::Ctx& ctx, const models::ArticleForm& form,
                                              std::string html, const site::Settings& choices) {
  auto article = mapper::ToArticle(form);
  if (!article) return errors::Fail(detail::LogFailure(ctx, std::move(article.error())));
  // A time of day was typed in the site's time; a bare date stays UTC.
  if (choices.scheduling && form.PublishTime.size() > 10) article->PublishTime -= OffsetOf(choices);
  article->Text = std::move(html);
  return article;
}

// What the edit page loads before it looks at the method.
struct EditState {
  models::Article before;
  std::vector<models::Tag> linked;
  EditPage page;
  std::set<std::uint64_t> tag_ids;  // of every tag
};

// A posted form's messages and the HTML its text stands for.
struct CheckedForm {
  detail::ErrorMap errors;
  std::string html;
};

// The messages of a posted form: its rules, then the URL test, whose message
// replaces a rule's. The text is converted once, here.
CheckedForm FormErrors(const web::Ctx& ctx, const detail::FormValidator& validator,
                       const ArticleStore& store, const MarkdownService& markdown,
                       const models::ArticleForm& form, std::optional<std::uint64_t> own_id) {
  const ArticleRepository& articles = store.articles;
  const i18n::Lang lang = i18n::Language(ctx);
  // The rules judge the HTML the text stands for: a Markdown source that
  // converts to nothing is an empty text.
  models::ArticleForm checked = form;
  auto html = detail::ArticleHTML(markdown, form.Text, form.Format);
  if (html) checked.Text = *html;
  detail::ErrorMap errors = validator.Validate(checked);
  // An empty address is no cover, which the site may allow.
  if (store.choices.cover_optional && form.Image.empty()) errors.erase("ArticleForm.Image");
  if (!html) {
    errors["ArticleForm.Text"] = detail::ConversionRefusal(lang, markdown, html.error());
  }
  // A rule's message stands; these speak only for a field that passed.
  if (!form.PublishTime.empty() && !mapper::ParseFormDate(form.PublishTime)) {
    errors.try_emplace("ArticleForm.PublishTime", i18n::T(lang, "err_invalid_date"));
  }
  if (!detail::IsLinkableAddress(form.URL)) {
    errors.try_emplace("ArticleForm.URL", i18n::T(lang, "err_unlinkable_url"));
  }
  detail::RefuseControlCharacters(errors, lang, "ArticleForm", "Title", form.Title);
  detail::RefuseControlCharacters(errors, lang, "ArticleForm", "PreviewText", form.PreviewText);
  if (detail::URLTakenByOther(articles, ctx, form.URL, own_id)) {
    errors["ArticleForm.URL"] = i18n::T(lang, "err_article_exists");
  }
  return {std::move(errors), html ? std::move(*html) : std::string()};
}

errors::Status AddArticle(web::Ctx& ctx, const ArticleStore& store,
                          const ArticleSourceRepository& sources, const TagRepository& tags,
                          const MarkdownService& markdown) {
  const i18n::Lang lang = i18n::Language(ctx);
  auto validator = detail::NewFormValidator(ctx);
  if (!validator) return errors::Fail(std::move(validator.error()));
  models::ArticleForm form;
  form.Format = detail::kMarkdownFormat;  // new articles start in Markdown

  auto all_tags = LoadAllTags(ctx, tags);
  if (!all_tags) return errors::Fail(std::move(all_tags.error()));
  const EditPage page{i18n::T(lang, "admin_add_article_title"), false,
                      view::Value::RecordList(mapper::ToTagDTOList(*all_tags))};
  if (!detail::IsSubmission(ctx)) {
    // While scheduling, a new article is dated now: the first save needs no
    // date typed.
    if (store.choices.scheduling) {
      form.PublishTime =
          FormDateOf(std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now()),
                     store.choices);
    }
    return RenderEdit(ctx, page, store.choices, form, {});
  }

  form.Format.clear();  // what the body says, nothing when it has no format
  if (auto read = detail::ReadForm(ctx, form); !read) return read;
  CheckedForm checked = FormErrors(ctx, *validator, store, markdown, form, std::nullopt);
  auto tag_ids = PostedTagIDs(form);
  if (!tag_ids) return errors::Fail(detail::LogFailure(ctx, std::move(tag_ids.error())));
  if (!checked.errors.empty()) return RenderEdit(ctx, page, store.choices, form, checked.errors);

  auto article = StoredArticle(ctx, form, std::move(checked.html), store.choices);
  if (!article) return errors::Fail(std::move(article.error()));
  // An addition makes no cached page stale by name; the cache may still drop
  // pages (every one, when told to purge on every write). While scheduling,
  // the lists are named, so that every instance's timer hears of the new
  // article's time.
  const auto added_keys =
      store.choices.scheduling
          ? detail::PublicPageKeys(
                detail::PublicLanguage(ctx),
                handler::ArticlePageKey(detail::PublicLanguage(ctx), article->URL))
          : std::vector<std::string>{};
  const auto saved = WriteAndAnnounce(ctx, store, added_keys, [&](const context::Context& tx) {
    auto id = store.articles.Add(tx, *article);
    if (!id) return errors::Status(std::unexpected(std::move(id.error())));
    if (!form.Tags.empty()) {
      if (auto linked = store.article_tags.Add(tx, *id, *tag_ids); !linked) return linked;
    }
    return SaveSource(tx, sources, *id, form);
  });
  if (!saved) return saved;
  return ctx.Redirect("/admin");
}

errors::Result<EditState> LoadEdit(const web::Ctx& ctx, const ArticleRepository& articles,
                                   const TagRepository& tags) {
  auto id = request::ConvertToUint64(ctx, "id");
  if (!id) return errors::Fail(detail::LogFailure(ctx, std::move(id.error())));
  auto before = articles.GetByID(ctx.Context(), *id);
  if (!before) {
    // An author may come back to an edit page after the article went, so a
    // missing one is an ordinary not-found here (the delete page logs it).
    if (errors::Is(before.error(), db::kErrNoRows)) return errors::Fail(web::NewError(404));
    return errors::Fail(detail::LogFailure(ctx, std::move(before.error())));
  }
  auto linked = tags.GetByArticleID(ctx.Context(), *id);
  if (!linked) return errors::Fail(detail::LogFailure(ctx, std::move(linked.error())));
  auto all_tags = LoadAllTags(ctx, tags);
  if (!all_tags) return errors::Fail(std::move(all_tags.error()));
  std::set<std::uint64_t> tag_ids;
  for (const auto& tag : *all_tags) tag_ids.insert(tag.ID);
  return EditState{std::move(*before), std::move(*linked),
                   EditPage{i18n::T(i18n::Language(ctx), "admin_edit_article_title"), true,
                            view::Value::RecordList(mapper::ToTagDTOList(*all_tags))},
                   std::move(tag_ids)};
}

// The edit page's form of the stored article: a Markdown article shows its
// source, an HTML one its HTML.
errors::Result<models::ArticleForm> StoredForm(const web::Ctx& ctx,
                                               const ArticleSourceRepository& sources,
                                               const EditState& state,
                                               const site::Settings& choices) {
  models::ArticleForm form = mapper::ToArticleForm(state.before, state.linked);
  if (choices.scheduling) form.PublishTime = FormDateOf(state.before.PublishTime, choices);
  auto source = sources.Get(ctx.Context(), state.before.ID);
  if (!source) return errors::Fail(detail::LogFailure(ctx, std::move(source.error())));
  form.Format = *source ? detail::kMarkdownFormat : detail::kHTMLFormat;
  if (*source) form.Text = std::move(**source);
  return form;
}

// What a save stores: the posted form, or the form of a kept version when
// the body asks to restore one, which then goes through the same rules.
errors::Result<models::ArticleForm> PostedForm(web::Ctx& ctx, const RevisionRepository* revisions,
                                               const EditState& state,
                                               const site::Settings& choices) {
  auto restore = detail::RestoreRequested(ctx);
  if (!restore) return errors::Fail(detail::LogFailure(ctx, std::move(restore.error())));
  if (*restore && revisions != nullptr) {
    auto revision = revisions->GetByID(ctx.Context(), state.before.ID, **restore);
    if (!revision) {
      if (errors::Is(revision.error(), db::kErrNoRows)) return errors::Fail(web::NewError(404));
      return errors::Fail(detail::LogFailure(ctx, std::move(revision.error())));
    }
    models::ArticleForm restored = detail::RestoredForm(*revision, state.tag_ids);
    // While scheduling, the kept version's time of day comes back too.
    if (choices.scheduling) {
      restored.PublishTime = FormDateOf(revision->Version.PublishTime, choices);
    }
    return restored;
  }
  models::ArticleForm form;
  form.ID = state.before.ID;
  if (auto read = detail::ReadForm(ctx, form); !read) return errors::Fail(std::move(read.error()));
  return form;
}

errors::Status SaveEdit(web::Ctx& ctx, const ArticleStore& store,
                        const ArticleSourceRepository& sources, const MarkdownService& markdown,
                        const EditState& state, const detail::FormValidator& validator) {
  const std::uint64_t id = state.before.ID;
  auto posted = PostedForm(ctx, store.revisions, state, store.choices);
  if (!posted) return errors::Fail(std::move(posted.error()));
  models::ArticleForm form = std::move(*posted);
  CheckedForm checked = FormErrors(ctx, validator, store, markdown, form, id);
  auto tag_ids = PostedTagIDs(form);
  if (!tag_ids) return errors::Fail(std::move(tag_ids.error()));
  if (!checked.errors.empty())
    return RenderEdit(ctx, state.page, store.choices, form, checked.errors);

  auto article = StoredArticle(ctx, form, std::move(checked.html), store.choices);
  if (!article) return errors::Fail(std::move(article.error()));
  const LinkChanges changes = DiffLinks(state.linked, *tag_ids);
  const std::string lang = detail::PublicLanguage(ctx);
  const auto stale_keys =
      detail::PublicPageKeys(lang, handler::ArticlePageKey(lang, state.before.URL));
  const auto saved = WriteAndAnnounce(ctx, store, stale_keys, [&](const context::Context& tx) {
    if (auto updated = store.articles.Update(tx, *article); !updated) return updated;
    if (!changes.to_add.empty()) {
      if (auto added = store.article_tags.Add(tx, id, changes.to_add); !added) return added;
    }
    if (!changes.to_remove.empty()) {
      if (auto removed = store.article_tags.Delete(tx, id, changes.to_remove); !removed) {
        return removed;
      }
    }
    return SaveSource(tx, sources, id, form);
  });
  if (!saved) return saved;

  const auto action = ctx.FormValue("action");
  if (!action || action->empty() || *action == "save") return ctx.Redirect("/admin");
  return RenderEdit(ctx, state.page, store.choices, form, {});
}

errors::Status EditArticle(web::Ctx& ctx, const ArticleStore& store,
                           const ArticleSourceRepository& sources, const TagRepository& tags,
                           const MarkdownService& markdown) {
  auto validator = detail::NewFormValidator(ctx);
  if (!validator) return errors::Fail(std::move(validator.error()));
  auto state = LoadEdit(ctx, store.articles, tags);
  if (!state) return errors::Fail(std::move(state.error()));
  if (ctx.Method() == "GET") {
    auto form = StoredForm(ctx, sources, *state, store.choices);
    if (!form) return errors::Fail(std::move(form.error()));
    return RenderEdit(ctx, state->page, store.choices, *form, {});
  }
  if (ctx.Method() == "POST") {
    return SaveEdit(ctx, store, sources, markdown, *state, *validator);
  }
  return RenderEdit(ctx, state->page, store.choices, std::nullopt, {});
}

errors::Status DeleteArticle(web::Ctx& ctx, const ArticleStore& store) {
  auto id = request::ConvertToUint64(ctx, "id");
  if (!id) return errors::Fail(detail::LogFailure(ctx, std::move(id.error())));
  // Only the list links here, so a missing article is a failure worth a log
  // line, where the edit page answers not found.
  auto article = store.articles.GetByID(ctx.Context(), *id);
  if (!article) return errors::Fail(detail::LogFailure(ctx, std::move(article.error())));

  if (!detail::IsSubmission(ctx)) {
    view::Map bindings;
    bindings.emplace("article", article->Title);
    bindings.emplace("section", "article");
    return ctx.Render("admin/article_delete", view::Value(std::move(bindings)), detail::kLayout);
  }
  const std::string lang = detail::PublicLanguage(ctx);
  const auto stale_keys = detail::PublicPageKeys(lang, handler::ArticlePageKey(lang, article->URL));
  const auto deleted = WriteAndAnnounce(ctx, store, stale_keys, [&](const context::Context& tx) {
    if (auto unlinked = store.article_tags.DeleteByArticleID(tx, *id); !unlinked) return unlinked;
    return store.articles.Delete(tx, *id);
  });
  if (!deleted) return deleted;
  return ctx.Redirect("/admin");
}

}  // namespace

web::Handler ArticleHandler(std::shared_ptr<const ArticleRepository> articles,
                            std::shared_ptr<const SiteSettings> site) {
  return [articles, site](web::Ctx& ctx) -> errors::Status {
    if (ctx.OnIoThread()) return ctx.HandOver();  // the list is read on the fiber
    auto all = articles->GetAll(ctx.Context());
    if (!all) return errors::Fail(detail::LogFailure(ctx, std::move(all.error())));
    view::Map bindings;
    if (site && site->Current()->scheduling) {
      view::Map notes;
      const auto choices = site->Current();
      const auto offset =
          site::ParseUTCOffset(choices->time_zone).value_or(std::chrono::minutes{0});
      for (auto& [id, note] :
           mapper::ScheduledNotes(ctx, *all, std::chrono::system_clock::now(), offset)) {
        notes.emplace(std::to_string(id), std::move(note));
      }
      if (!notes.empty()) bindings.emplace("scheduled", view::Value(std::move(notes)));
    }
    const auto list =
        std::make_shared<const dto::ArticleList>(mapper::ToArticleDTOList(ctx, std::move(*all)));
    // The records' owner is the whole list, storage and all.
    bindings.emplace("articles",
                     view::Value::RecordList(std::shared_ptr<const std::vector<dto::ListedArticle>>(
                         list, &list->articles)));
    bindings.emplace("section", "article");
    return ctx.Render("admin/article", view::Value(std::move(bindings)), detail::kLayout);
  };
}

web::Handler AddArticleHandler(ArticleServices services) {
  return [s = std::move(services)](web::Ctx& ctx) {
    return detail::AnswerSave(ctx, AddArticle(ctx, StoreOf(s), *s.sources, *s.tags, *s.markdown),
                              kArticleUnknown);
  };
}

web::Handler EditArticleHandler(ArticleServices services) {
  return [s = std::move(services)](web::Ctx& ctx) {
    return detail::AnswerSave(ctx, EditArticle(ctx, StoreOf(s), *s.sources, *s.tags, *s.markdown),
                              kArticleUnknown);
  };
}

web::Handler DeleteArticleHandler(ArticleServices services) {
  return [s = std::move(services)](web::Ctx& ctx) { return DeleteArticle(ctx, StoreOf(s)); };
}

}  // namespace admin
