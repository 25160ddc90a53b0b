#include "internal/handlers/admin/revisions.h"

#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "common/db/rows.h"
#include "common/text/line_diff.h"
#include "common/web/error.h"
#include "internal/handlers/admin/admin.h"
#include "internal/handlers/admin/article_text.h"
#include "internal/handlers/admin/common.h"
#include "internal/helpers/datetime/datetime.h"
#include "internal/helpers/request/request.h"
#include "internal/i18n/i18n.h"
#include "internal/mapper/mapper.h"

namespace admin {
namespace detail {
namespace {

// The body's one field a restore reads; the rest of a restore's body is
// ignored, as the version gives every value.
struct RestoreBody {
  std::string Restore;
  static constexpr std::array<models::FieldPair, 1> kFormKeys{{{"Restore", kRestoreKey}}};
};
BOOST_DESCRIBE_STRUCT(RestoreBody, (), (Restore))

bool SameTags(const std::vector<models::Tag>& a, const std::vector<models::Tag>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].ID != b[i].ID) return false;
  }
  return true;
}

bool IsMarkdown(const models::Revision& revision) { return !revision.MarkdownDigest.empty(); }

}  // namespace

std::vector<std::string_view> ChangedFields(const models::Revision& before,
                                            const models::Revision& after) {
  const models::Article& a = before.Version;
  const models::Article& b = after.Version;
  const std::pair<std::string_view, bool> fields[] = {
      {"title", a.Title != b.Title},
      {"url", a.URL != b.URL},
      {"format", IsMarkdown(before) != IsMarkdown(after)},
      {"text",
       before.TextDigest != after.TextDigest || before.MarkdownDigest != after.MarkdownDigest},
      {"preview_text", a.PreviewText != b.PreviewText},
      {"image", a.Image != b.Image},
      {"tags", !SameTags(before.Tags, after.Tags)},
      {"publish_time", a.PublishTime != b.PublishTime},
      {"is_active", a.IsActive != b.IsActive},
      {"meta_keywords", a.MetaKeywords != b.MetaKeywords},
      {"meta_description", a.MetaDescription != b.MetaDescription},
  };
  std::vector<std::string_view> changed;
  for (const auto& [key, differs] : fields) {
    if (differs) changed.push_back(key);
  }
  return changed;
}

errors::Result<std::optional<std::uint64_t>> RestoreRequested(web::Ctx& ctx) {
  RestoreBody body;
  if (!ctx.BodyParser(body) || body.Restore.empty()) return std::optional<std::uint64_t>();
  auto id = request::ConvertToUint64(body.Restore);
  if (!id) return errors::Fail(errors::Wrap(std::move(id.error()), "restore"));
  return std::optional<std::uint64_t>(*id);
}

models::ArticleForm RestoredForm(const models::Revision& revision,
                                 const std::set<std::uint64_t>& existing_tags) {
  models::ArticleForm form = mapper::ToArticleForm(revision.Version, {});
  if (revision.Markdown.Valid) {
    form.Format = kMarkdownFormat;
    form.Text = revision.Markdown.String;
  } else {
    form.Format = kHTMLFormat;
  }
  for (const models::Tag& tag : revision.Tags) {
    if (existing_tags.contains(tag.ID)) form.Tags.push_back(std::to_string(tag.ID));
  }
  return form;
}

}  // namespace detail

namespace {

constexpr std::string_view kListTemplate = "admin/article_revisions";
constexpr std::string_view kRevisionTemplate = "admin/article_revision";

// "5 января 2027, 10:05": the stored times are UTC and shown so.
std::string DisplayTime(const i18n::Lang& lang, std::chrono::system_clock::time_point time) {
  const auto since_midnight = time - std::chrono::floor<std::chrono::days>(time);
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(since_midnight).count();
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02u:%02u", static_cast<unsigned>(minutes / 60),
                static_cast<unsigned>(minutes % 60));
  return datetime::FormatDateStr(lang, time) + ", " + clock;
}

view::Value Keys(const std::vector<std::string_view>& keys) {
  view::List list;
  for (const std::string_view key : keys) list.emplace_back(key);
  return view::Value(std::move(list));
}

// One version as a line of the list: when it was saved and replaced, its
// size and, against the version before it (none for the oldest), what
// changed.
view::Map Entry(const i18n::Lang& lang, const models::Revision& revision,
                const models::Revision* previous) {
  view::Map entry;
  entry.emplace("ID", revision.ID);
  entry.emplace("Title", revision.Version.Title);
  entry.emplace("SavedAt", DisplayTime(lang, revision.SavedAt));
  entry.emplace("ReplacedAt",
                revision.ID == 0 ? std::string() : DisplayTime(lang, revision.ReplacedAt));
  entry.emplace("Size", revision.Size);
  entry.emplace("IsActive", revision.Version.IsActive);
  entry.emplace("Oldest", previous == nullptr);
  entry.emplace("Changes", Keys(previous ? detail::ChangedFields(*previous, revision)
                                         : std::vector<std::string_view>{}));
  return entry;
}

view::Map ArticleOf(const models::Revision& current) {
  view::Map article;
  article.emplace("ID", current.Version.ID);
  article.emplace("Title", current.Version.Title);
  article.emplace("URL", current.Version.URL);
  return article;
}

// Ends the request for a failed lookup: a missing article or version is not
// found and unlogged, any other failure is logged.
errors::Error LookupFailure(const web::Ctx& ctx, errors::Error err) {
  if (errors::Is(err, db::kErrNoRows)) return web::NewError(404);
  return detail::LogFailure(ctx, std::move(err));
}

errors::Status ListRevisions(web::Ctx& ctx, const RevisionRepository& revisions) {
  const i18n::Lang lang = i18n::Language(ctx);
  auto id = request::ConvertToUint64(ctx, "id");
  if (!id) return errors::Fail(detail::LogFailure(ctx, std::move(id.error())));
  auto current = revisions.GetCurrent(ctx.Context(), *id);
  if (!current) return errors::Fail(LookupFailure(ctx, std::move(current.error())));
  auto kept = revisions.GetByArticleID(ctx.Context(), *id);
  if (!kept) return errors::Fail(detail::LogFailure(ctx, std::move(kept.error())));

  view::List list;
  for (std::size_t i = 0; i < kept->size(); ++i) {
    list.emplace_back(Entry(lang, (*kept)[i], i + 1 < kept->size() ? &(*kept)[i + 1] : nullptr));
  }
  view::Map bindings;
  bindings.emplace("article", ArticleOf(*current));
  bindings.emplace("current", Entry(lang, *current, kept->empty() ? nullptr : &kept->front()));
  bindings.emplace("revisions", view::Value(std::move(list)));
  bindings.emplace("section", "article");
  bindings.emplace("title", i18n::T(lang, "admin_article_revisions_title"));
  return ctx.Render(kListTemplate, view::Value(std::move(bindings)), detail::kLayout);
}

std::string_view Source(const models::Revision& revision) {
  return revision.Markdown.Valid ? std::string_view(revision.Markdown.String)
                                 : std::string_view(revision.Version.Text);
}

std::string OptionalText(const models::NullString& text) { return text.Valid ? text.String : ""; }

// A version's every field as the edit form shows it, its tags by name (a
// tag deleted since is marked).
view::Map Fields(const i18n::Lang& lang, const models::Revision& revision,
                 const std::set<std::uint64_t>& existing_tags) {
  const models::Article& a = revision.Version;
  view::Map fields;
  fields.emplace("Title", a.Title);
  fields.emplace("URL", a.URL);
  fields.emplace("Format", revision.Markdown.Valid ? detail::kMarkdownFormat : detail::kHTMLFormat);
  fields.emplace("Text", std::string(Source(revision)));
  fields.emplace("PreviewText", OptionalText(a.PreviewText));
  fields.emplace("Image", OptionalText(a.Image));
  fields.emplace("PublishTime", DisplayTime(lang, a.PublishTime));
  fields.emplace("IsActive", a.IsActive);
  fields.emplace("MetaKeywords", OptionalText(a.MetaKeywords));
  fields.emplace("MetaDescription", OptionalText(a.MetaDescription));
  view::List tags;
  for (const models::Tag& tag : revision.Tags) {
    view::Map entry;
    entry.emplace("ID", tag.ID);
    entry.emplace("Tag", tag.Tag);
    entry.emplace("Exists", existing_tags.contains(tag.ID));
    tags.emplace_back(std::move(entry));
  }
  fields.emplace("Tags", view::Value(std::move(tags)));
  return fields;
}

std::string_view ChangeName(text::LineChange change) {
  switch (change) {
    case text::LineChange::kKept:
      return "kept";
    case text::LineChange::kRemoved:
      return "removed";
    case text::LineChange::kAdded:
      return "added";
  }
  return "kept";
}

// The text's changed stretches from `before` to `after`, line by line.
view::Value TextHunks(std::string_view before, std::string_view after) {
  view::List hunks;
  for (const text::DiffHunk& hunk : text::Hunks(text::DiffLines(before, after))) {
    view::List lines;
    for (const text::DiffLine& line : hunk.lines) {
      view::Map entry;
      entry.emplace("Change", ChangeName(line.change));
      entry.emplace("Text", line.text);
      lines.emplace_back(std::move(entry));
    }
    view::Map entry;
    entry.emplace("BeforeLine", static_cast<std::uint64_t>(hunk.before_line));
    entry.emplace("AfterLine", static_cast<std::uint64_t>(hunk.after_line));
    entry.emplace("Lines", view::Value(std::move(lines)));
    hunks.emplace_back(std::move(entry));
  }
  return view::Value(std::move(hunks));
}

struct RevisionPageServices {
  const RevisionRepository& revisions;
  const TagRepository& tags;
};

errors::Status ShowRevision(web::Ctx& ctx, const RevisionPageServices& s) {
  const i18n::Lang lang = i18n::Language(ctx);
  auto id = request::ConvertToUint64(ctx, "id");
  if (!id) return errors::Fail(detail::LogFailure(ctx, std::move(id.error())));
  auto revision_id = request::ConvertToUint64(ctx, "revision");
  if (!revision_id) return errors::Fail(detail::LogFailure(ctx, std::move(revision_id.error())));
  auto current = s.revisions.GetCurrent(ctx.Context(), *id);
  if (!current) return errors::Fail(LookupFailure(ctx, std::move(current.error())));
  auto revision = s.revisions.GetByID(ctx.Context(), *id, *revision_id);
  if (!revision) return errors::Fail(LookupFailure(ctx, std::move(revision.error())));

  // Against the version before it (what that save changed), or against the
  // article now (what restoring it would change).
  const bool against_current = ctx.Query("compare") == std::optional<std::string_view>("current");
  std::optional<models::Revision> other;
  if (against_current) {
    other = *current;
  } else {
    auto previous = s.revisions.GetPrevious(ctx.Context(), *id, *revision_id);
    if (previous) {
      other = std::move(*previous);
    } else if (!errors::Is(previous.error(), db::kErrNoRows)) {
      return errors::Fail(detail::LogFailure(ctx, std::move(previous.error())));
    }
  }
  auto all_tags = s.tags.GetAll(ctx.Context());
  if (!all_tags) return errors::Fail(detail::LogFailure(ctx, std::move(all_tags.error())));
  std::set<std::uint64_t> existing;
  for (const models::Tag& tag : *all_tags) existing.insert(tag.ID);

  view::Map bindings;
  bindings.emplace("article", ArticleOf(*current));
  bindings.emplace("revision", Entry(lang, *revision, other ? &*other : nullptr));
  bindings.emplace("fields", Fields(lang, *revision, existing));
  bindings.emplace("compare", against_current ? "current" : "previous");
  if (other) {
    bindings.emplace("other", Fields(lang, *other, existing));
    bindings.emplace("hunks", TextHunks(Source(*other), Source(*revision)));
  }
  bindings.emplace("section", "article");
  bindings.emplace("title", i18n::T(lang, "admin_article_revision_title"));
  return ctx.Render(kRevisionTemplate, view::Value(std::move(bindings)), detail::kLayout);
}

}  // namespace

web::Handler ArticleRevisionsHandler(std::shared_ptr<const RevisionRepository> revisions) {
  return [revisions](web::Ctx& ctx) { return ListRevisions(ctx, *revisions); };
}

web::Handler ArticleRevisionHandler(std::shared_ptr<const RevisionRepository> revisions,
                                    std::shared_ptr<const TagRepository> tags) {
  return [revisions, tags](web::Ctx& ctx) {
    return ShowRevision(ctx, RevisionPageServices{*revisions, *tags});
  };
}

}  // namespace admin
