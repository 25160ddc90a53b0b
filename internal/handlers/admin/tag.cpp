#include "internal/handlers/admin/admin.h"
#include "internal/handlers/admin/common.h"
#include "internal/handlers/admin/form_checks.h"
#include "internal/handlers/admin/save_failure.h"
#include "internal/handlers/public/page_keys.h"
#include "internal/helpers/request/request.h"
#include "internal/i18n/i18n.h"
#include "internal/mapper/mapper.h"
#include "internal/models/forms.h"

namespace admin {
namespace {

constexpr std::string_view kTagList = "/admin/tag";

errors::Status RenderTagEdit(web::Ctx& ctx, const std::string& title, const models::TagForm& form,
                             const detail::ErrorMap& errors) {
  view::Map bindings;
  bindings.emplace("form", view::Value::Record(form));
  bindings.emplace("errors", detail::ErrorsValue(errors));
  bindings.emplace("section", "tag");
  bindings.emplace("title", title);
  return ctx.Render("admin/tag_edit", view::Value(std::move(bindings)), detail::kLayout);
}

// The route's id and the tag it names; every failure is logged.
errors::Result<models::Tag> LoadRouteTag(const web::Ctx& ctx, const TagRepository& tags) {
  auto id = request::ConvertToUint64(ctx, "id");
  if (!id) return errors::Fail(detail::LogFailure(ctx, std::move(id.error())));
  auto tag = tags.GetByID(ctx.Context(), *id);
  if (!tag) return errors::Fail(detail::LogFailure(ctx, std::move(tag.error())));
  return tag;
}

errors::Status AddTag(web::Ctx& ctx, const TagRepository& tags, CacheService& cache) {
  const i18n::Lang lang = i18n::Language(ctx);
  models::TagForm form;
  auto validator = detail::NewFormValidator(ctx);
  if (!validator) return errors::Fail(std::move(validator.error()));
  const std::string title = i18n::T(lang, "admin_add_tag_title");
  if (!detail::IsSubmission(ctx)) return RenderTagEdit(ctx, title, form, {});

  if (auto read = detail::ReadForm(ctx, form); !read) return read;
  detail::ErrorMap errors = validator->Validate(form);
  if (!detail::IsLinkableAddress(form.URL)) {
    errors.try_emplace("TagForm.URL", i18n::T(lang, "err_unlinkable_url"));
  }
  if (detail::URLTakenByOther(tags, ctx, form.URL, std::nullopt)) {
    errors["TagForm.URL"] = i18n::T(lang, "err_tag_exists");
  }
  if (!errors.empty()) return RenderTagEdit(ctx, title, form, errors);
  if (auto added = tags.Add(ctx.Context(), mapper::ToTag(form)); !added) {
    return errors::Fail(detail::LogFailure(ctx, std::move(added.error())));
  }
  detail::AddedContent(ctx, cache);
  return ctx.Redirect(kTagList);
}

errors::Status EditTag(web::Ctx& ctx, const TagRepository& tags, CacheService& cache) {
  const i18n::Lang lang = i18n::Language(ctx);
  auto validator = detail::NewFormValidator(ctx);
  if (!validator) return errors::Fail(std::move(validator.error()));
  auto stored = LoadRouteTag(ctx, tags);
  if (!stored) return errors::Fail(std::move(stored.error()));

  models::TagForm form{stored->ID, stored->Tag, stored->URL};
  const std::string title = i18n::T(lang, "admin_edit_tag_title");
  if (!detail::IsSubmission(ctx)) return RenderTagEdit(ctx, title, form, {});

  // Keys the body lacks keep the stored values.
  if (auto read = detail::ReadForm(ctx, form); !read) return read;
  detail::ErrorMap errors = validator->Validate(form);
  if (!detail::IsLinkableAddress(form.URL)) {
    errors.try_emplace("TagForm.URL", i18n::T(lang, "err_unlinkable_url"));
  }
  if (detail::URLTakenByOther(tags, ctx, form.URL, stored->ID)) {
    errors["TagForm.URL"] = i18n::T(lang, "err_tag_exists");
  }
  if (!errors.empty()) return RenderTagEdit(ctx, title, form, errors);
  if (auto updated = tags.Update(ctx.Context(), mapper::ToTag(form)); !updated) {
    return errors::Fail(detail::LogFailure(ctx, std::move(updated.error())));
  }
  detail::DropPublicPage(ctx, cache, handler::TagPageKey(detail::PublicLanguage(ctx), stored->URL));
  return ctx.Redirect(kTagList);
}

errors::Status DeleteTag(web::Ctx& ctx, const TagRepository& tags, CacheService& cache) {
  auto stored = LoadRouteTag(ctx, tags);
  if (!stored) return errors::Fail(std::move(stored.error()));
  auto used = tags.IsUsed(ctx.Context(), stored->ID);
  if (!used) return errors::Fail(detail::LogFailure(ctx, std::move(used.error())));

  if (!detail::IsSubmission(ctx)) {
    view::Map bindings;
    bindings.emplace("tag", stored->Tag);
    bindings.emplace("used", *used);
    bindings.emplace("section", "tag");
    return ctx.Render("admin/tag_delete", view::Value(std::move(bindings)), detail::kLayout);
  }
  if (auto deleted = tags.Delete(ctx.Context(), stored->ID); !deleted) {
    return errors::Fail(detail::LogFailure(ctx, std::move(deleted.error())));
  }
  detail::DropPublicPage(ctx, cache, handler::TagPageKey(detail::PublicLanguage(ctx), stored->URL));
  return ctx.Redirect(kTagList);
}

}  // namespace

web::Handler TagHandler(std::shared_ptr<const TagRepository> tags) {
  return [tags](web::Ctx& ctx) -> errors::Status {
    auto all = tags->GetAll(ctx.Context());
    if (!all) return errors::Fail(detail::LogFailure(ctx, std::move(all.error())));
    view::Map bindings;
    bindings.emplace("tags", view::Value::RecordList(mapper::ToTagDTOList(*all)));
    bindings.emplace("section", "tag");
    return ctx.Render("admin/tag", view::Value(std::move(bindings)), detail::kLayout);
  };
}

web::Handler AddTagHandler(TagServices services) {
  return [s = std::move(services)](web::Ctx& ctx) {
    return detail::AnswerSave(ctx, AddTag(ctx, *s.tags, *s.cache), "сохранён ли тег");
  };
}

web::Handler EditTagHandler(TagServices services) {
  return [s = std::move(services)](web::Ctx& ctx) {
    return detail::AnswerSave(ctx, EditTag(ctx, *s.tags, *s.cache), "сохранён ли тег");
  };
}

web::Handler DeleteTagHandler(TagServices services) {
  return [s = std::move(services)](web::Ctx& ctx) { return DeleteTag(ctx, *s.tags, *s.cache); };
}

}  // namespace admin
