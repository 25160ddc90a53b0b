#include <algorithm>
#include <charconv>
#include <optional>
#include <set>

#include "common/db/rows.h"
#include "common/web/error.h"
#include "internal/helpers/request/request.h"
#include "internal/mapper/mapper.h"
#include "internal/models/forms.h"
#include "internal/services/handler/admin/admin.h"
#include "internal/services/handler/admin/common.h"
#include "internal/services/handler/page_keys.h"
#include "internal/services/i18n/i18n.h"

namespace admin {
namespace {

constexpr std::string_view kArticleEditTemplate = "admin/article_edit";

// The part of the add and edit pages that doesn't depend on the posted form. It is built once per
// request, so the first display and a display with messages use the same values.
struct EditPage {
  std::string title;
  bool show_apply = false;
  view::Value tags;
};

errors::Status RenderEdit(web::Ctx& ctx, const EditPage& page,
                          const std::optional<models::ArticleForm>& form,
                          const detail::ErrorMap& errors) {
  view::Map bindings;
  // Without a form the "form" key is left out altogether, while "errors" is bound even when the
  // map is empty.
  if (form) bindings.emplace("form", view::Value::Record(*form));
  bindings.emplace("errors", detail::ErrorsValue(errors));
  bindings.emplace("tags", page.tags);
  bindings.emplace("section", "article");
  bindings.emplace("title", page.title);
  bindings.emplace("show_apply", page.show_apply);
  return ctx.Render(kArticleEditTemplate, view::Value(std::move(bindings)), detail::kLayout);
}

errors::Result<std::uint64_t> ParseTagID(std::string_view text) {
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole text must be one number: "12" passes, "12a" stops before the end, "-1" and " 1"
  // don't parse, and a number past 64 bits sets the error code. An empty text is refused as well.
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
    // One unreadable id fails the whole list; the ids before it are already marked in the form by
    // then.
    if (!id) return std::unexpected(std::move(id.error()));
    ids.push_back(*id);
    form.ActiveTags[*id] = true;
  }
  return ids;
}

// A URL belongs to another article when a lookup finds one with a different
// id; a failed lookup counts as a free URL.
bool URLTakenByOther(ArticleRepository& articles, const web::Ctx& ctx, const std::string& url,
                     std::optional<std::uint64_t> own_id) {
  auto found = articles.GetByURL(ctx.Context(), url);
  return found.has_value() && (!own_id || found->ID != *own_id);
}

struct LinkChanges {
  std::vector<std::uint64_t> to_add;
  std::vector<std::uint64_t> to_remove;
};

// Removals in the order the current links were listed; additions in posted
// order, repeats included.
LinkChanges DiffLinks(const std::vector<models::Tag>& current,
                      const std::vector<std::uint64_t>& posted) {
  // With current links 1, 2, 3 and posted ids 3, 5, 5, the removals are 1, 2 and the additions 5,
  // 5; tag 3 is in both and stays untouched.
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

errors::Result<std::vector<models::Tag>> LoadAllTags(const web::Ctx& ctx, TagRepository& tags) {
  auto all = tags.GetAll(ctx.Context());
  if (!all) return errors::Fail(detail::LogError(ctx, std::move(all.error())));
  return all;
}

class ArticleAdmin {
 public:
  ArticleAdmin(std::shared_ptr<TransactionManager> tm, std::shared_ptr<ArticleRepository> articles,
               std::shared_ptr<TagRepository> tags,
               std::shared_ptr<ArticleTagRepository> article_tags,
               std::shared_ptr<CacheService> cache)
      : tm_(std::move(tm)),
        articles_(std::move(articles)),
        tags_(std::move(tags)),
        article_tags_(std::move(article_tags)),
        cache_(std::move(cache)) {}

  errors::Status Add(web::Ctx& ctx) const;
  errors::Status Edit(web::Ctx& ctx) const;
  errors::Status Delete(web::Ctx& ctx) const;

 private:
  errors::Status SaveEdit(web::Ctx& ctx, const i18n::Lang& lang, std::uint64_t id,
                          const models::Article& before, const std::vector<models::Tag>& linked,
                          EditPage& page, const detail::FormValidator& validator) const;

  std::shared_ptr<TransactionManager> tm_;
  std::shared_ptr<ArticleRepository> articles_;
  std::shared_ptr<TagRepository> tags_;
  std::shared_ptr<ArticleTagRepository> article_tags_;
  std::shared_ptr<CacheService> cache_;
};

errors::Status ArticleAdmin::Add(web::Ctx& ctx) const {
  const i18n::Lang lang = i18n::Language(ctx);
  auto validator = detail::NewFormValidator(ctx);
  if (!validator) return errors::Fail(std::move(validator.error()));
  detail::ErrorMap errors;
  models::ArticleForm form;

  auto all_tags = LoadAllTags(ctx, *tags_);
  if (!all_tags) return errors::Fail(std::move(all_tags.error()));
  EditPage page{i18n::T(lang, "admin_add_article_title"), false,
                view::Value::RecordList(mapper::ToTagDTOList(*all_tags))};
  if (!detail::IsSubmission(ctx)) return RenderEdit(ctx, page, form, errors);

  if (auto read = detail::ReadForm(ctx, form); !read) return read;
  errors = validator->Validate(form);
  if (URLTakenByOther(*articles_, ctx, form.URL, std::nullopt)) {
    errors["ArticleForm.URL"] = i18n::T(lang, "err_article_exists");
  }
  auto tag_ids = PostedTagIDs(form);
  if (!tag_ids) return errors::Fail(detail::LogError(ctx, std::move(tag_ids.error())));
  if (!errors.empty()) return RenderEdit(ctx, page, form, errors);

  auto article = mapper::ToArticle(form);
  if (!article) return errors::Fail(detail::LogError(ctx, std::move(article.error())));
  const auto saved = tm_->ReadCommitted(ctx.Context(), [&](const context::Context& tx) {
    auto id = articles_->Add(tx, *article);
    if (!id) return errors::Status(std::unexpected(std::move(id.error())));
    if (form.Tags.empty()) return errors::Status();
    return article_tags_->Add(tx, *id, *tag_ids);
  });
  if (!saved) return errors::Fail(detail::LogError(ctx, saved.error()));
  return ctx.Redirect("/admin");
}

errors::Status ArticleAdmin::Edit(web::Ctx& ctx) const {
  const i18n::Lang lang = i18n::Language(ctx);
  auto validator = detail::NewFormValidator(ctx);
  if (!validator) return errors::Fail(std::move(validator.error()));

  auto id = request::ConvertToUint64(ctx, "id");
  if (!id) return errors::Fail(detail::LogError(ctx, std::move(id.error())));
  auto before = articles_->GetByID(ctx.Context(), *id);
  if (!before) {
    if (errors::Is(before.error(), db::kErrNoRows)) return errors::Fail(web::NewError(404));
    return errors::Fail(detail::LogError(ctx, std::move(before.error())));
  }
  auto linked = tags_->GetByArticleID(ctx.Context(), *id);
  if (!linked) return errors::Fail(detail::LogError(ctx, std::move(linked.error())));
  auto all_tags = LoadAllTags(ctx, *tags_);
  if (!all_tags) return errors::Fail(std::move(all_tags.error()));
  EditPage page{i18n::T(lang, "admin_edit_article_title"), true,
                view::Value::RecordList(mapper::ToTagDTOList(*all_tags))};

  if (ctx.Method() == "GET") {
    return RenderEdit(ctx, page, mapper::ToArticleForm(*before, *linked), {});
  }
  if (ctx.Method() == "POST") {
    return SaveEdit(ctx, lang, *id, *before, *linked, page, *validator);
  }
  return RenderEdit(ctx, page, std::nullopt, {});
}

errors::Status ArticleAdmin::SaveEdit(web::Ctx& ctx, const i18n::Lang& lang, std::uint64_t id,
                                      const models::Article& before,
                                      const std::vector<models::Tag>& linked, EditPage& page,
                                      const detail::FormValidator& validator) const {
  models::ArticleForm form;
  form.ID = id;
  if (auto read = detail::ReadForm(ctx, form); !read) return read;
  detail::ErrorMap errors = validator.Validate(form);
  if (URLTakenByOther(*articles_, ctx, form.URL, id)) {
    errors["ArticleForm.URL"] = i18n::T(lang, "err_article_exists");
  }
  auto tag_ids = PostedTagIDs(form);
  if (!tag_ids) return errors::Fail(std::move(tag_ids.error()));
  if (!errors.empty()) return RenderEdit(ctx, page, form, errors);

  auto article = mapper::ToArticle(form);
  if (!article) return errors::Fail(detail::LogError(ctx, std::move(article.error())));
  const LinkChanges changes = DiffLinks(linked, *tag_ids);
  const auto saved = tm_->ReadCommitted(ctx.Context(), [&](const context::Context& tx) {
    if (auto updated = articles_->Update(tx, *article); !updated) return updated;
    if (!changes.to_add.empty()) {
      if (auto added = article_tags_->Add(tx, id, changes.to_add); !added) return added;
    }
    if (!changes.to_remove.empty()) return article_tags_->Delete(tx, id, changes.to_remove);
    return errors::Status();
  });
  if (!saved) return errors::Fail(detail::LogError(ctx, saved.error()));
  cache_->Delete(handler::ArticlePageKey(detail::kPublicLanguage, before.URL));

  const auto action = ctx.FormValue("action");
  if (!action || action->empty() || *action == "save") return ctx.Redirect("/admin");
  return RenderEdit(ctx, page, form, {});
}

errors::Status ArticleAdmin::Delete(web::Ctx& ctx) const {
  auto id = request::ConvertToUint64(ctx, "id");
  if (!id) return errors::Fail(detail::LogError(ctx, std::move(id.error())));
  auto article = articles_->GetByID(ctx.Context(), *id);
  if (!article) return errors::Fail(detail::LogError(ctx, std::move(article.error())));

  if (!detail::IsSubmission(ctx)) {
    view::Map bindings;
    bindings.emplace("article", article->Title);
    bindings.emplace("section", "article");
    return ctx.Render("admin/article_delete", view::Value(std::move(bindings)), detail::kLayout);
  }
  const auto deleted = tm_->ReadCommitted(ctx.Context(), [&](const context::Context& tx) {
    if (auto unlinked = article_tags_->DeleteByArticleID(tx, *id); !unlinked) return unlinked;
    return articles_->Delete(tx, *id);
  });
  if (!deleted) return errors::Fail(detail::LogError(ctx, deleted.error()));
  cache_->Delete(handler::ArticlePageKey(detail::kPublicLanguage, article->URL));
  return ctx.Redirect("/admin");
}

}  // namespace

web::Handler ArticleHandler(std::shared_ptr<ArticleRepository> articles) {
  return [articles](web::Ctx& ctx) -> errors::Status {
    auto all = articles->GetAll(ctx.Context());
    if (!all) return errors::Fail(detail::LogError(ctx, std::move(all.error())));
    view::Map bindings;
    bindings.emplace("articles", view::Value::RecordList(mapper::ToArticleDTOList(ctx, *all)));
    bindings.emplace("section", "article");
    return ctx.Render("admin/article", view::Value(std::move(bindings)), detail::kLayout);
  };
}

web::Handler AddArticleHandler(std::shared_ptr<TransactionManager> tm,
                               std::shared_ptr<ArticleRepository> articles,
                               std::shared_ptr<TagRepository> tags,
                               std::shared_ptr<ArticleTagRepository> article_tags) {
  auto admin = std::make_shared<const ArticleAdmin>(
      std::move(tm), std::move(articles), std::move(tags), std::move(article_tags), nullptr);
  return [admin](web::Ctx& ctx) { return admin->Add(ctx); };
}

web::Handler EditArticleHandler(std::shared_ptr<TransactionManager> tm,
                                std::shared_ptr<ArticleRepository> articles,
                                std::shared_ptr<TagRepository> tags,
                                std::shared_ptr<ArticleTagRepository> article_tags,
                                std::shared_ptr<CacheService> cache) {
  auto admin =
      std::make_shared<const ArticleAdmin>(std::move(tm), std::move(articles), std::move(tags),
                                           std::move(article_tags), std::move(cache));
  return [admin](web::Ctx& ctx) { return admin->Edit(ctx); };
}

web::Handler DeleteArticleHandler(std::shared_ptr<TransactionManager> tm,
                                  std::shared_ptr<ArticleRepository> articles,
                                  std::shared_ptr<ArticleTagRepository> article_tags,
                                  std::shared_ptr<CacheService> cache) {
  auto admin = std::make_shared<const ArticleAdmin>(std::move(tm), std::move(articles), nullptr,
                                                    std::move(article_tags), std::move(cache));
  return [admin](web::Ctx& ctx) { return admin->Delete(ctx); };
}

}  // namespace admin
