#include "internal/mapper/mapper.h"

#include <optional>

#include "common/text/integer.h"
#include "common/web/ctx.h"
#include "internal/helpers/datetime/datetime.h"
#include "internal/i18n/i18n.h"

namespace mapper {
namespace {

std::string TextOf(const db::NullString& value) { return value.Valid ? value.String : ""; }
// Chosen when the caller passes an rvalue, so a long text is moved out instead of copied.
std::string TextOf(db::NullString&& value) {
  return value.Valid ? std::move(value.String) : std::string();
}

std::string_view TextOf(const std::optional<models::CellText>& cell) {
  return cell ? cell->text : std::string_view();
}

// A form shows NULL and an empty text alike, so a stored empty text comes back from the editor as
// NULL.
db::NullString NullIfEmpty(const std::string& text) { return db::NullString{text, !text.empty()}; }

// The values are matched to the members of dto::Article by position, so a change in their order
// there has to be repeated here.
dto::Article ArticleDTO(const i18n::Lang& lang, const models::Article& article) {
  return dto::Article{article.ID,
                      article.URL,
                      article.Title,
                      datetime::FormatDateStr(lang, article.PublishTime),
                      article.Text,
                      TextOf(article.Image),
                      TextOf(article.MetaKeywords),
                      TextOf(article.MetaDescription),
                      article.IsActive};
}

// "HH:MM" or "HH:MM:SS" as the time since midnight.
std::optional<std::chrono::seconds> ParseFormTime(std::string_view text) {
  if ((text.size() != 5 && text.size() != 8) || text[2] != ':') return std::nullopt;
  if (text.size() == 8 && text[5] != ':') return std::nullopt;
  const auto hours = ::text::ParseInteger<int>(text.substr(0, 2));
  const auto minutes = ::text::ParseInteger<int>(text.substr(3, 2));
  const auto seconds = ::text::ParseInteger<int>(text.size() == 8 ? text.substr(6, 2) : "00");
  if (!hours || !minutes || !seconds || *hours < 0 || *hours > 23 || *minutes < 0 ||
      *minutes > 59 || *seconds < 0 || *seconds > 59) {
    return std::nullopt;
  }
  return std::chrono::hours{*hours} + std::chrono::minutes{*minutes} +
         std::chrono::seconds{*seconds};
}

}  // namespace

// "YYYY-MM-DD" as the start of that day in UTC; "YYYY-MM-DDTHH:MM[:SS]", as
// the editor sends it when articles are scheduled, as that moment in UTC.
errors::Result<std::chrono::system_clock::time_point> ParseFormDate(std::string_view text) {
  const std::string_view whole = text;
  const auto fail = [whole] {
    return errors::Fail("parsing time \"" + std::string(whole) +
                        "\" as \"YYYY-MM-DD\": invalid date");
  };
  std::chrono::seconds time_of_day{0};
  if (text.size() > 10 && text[10] == 'T') {
    const auto parsed = ParseFormTime(text.substr(11));
    if (!parsed) return fail();
    time_of_day = *parsed;
    text = text.substr(0, 10);
  }
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return fail();
  const auto year = ::text::ParseInteger<int>(text.substr(0, 4));
  const auto month = ::text::ParseInteger<int>(text.substr(5, 2));
  const auto day = ::text::ParseInteger<int>(text.substr(8, 2));
  if (!year || !month || !day) return fail();
  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) return fail();
  // The clock holds about 1677-2262; a day outside would wrap to another date.
  using std::chrono::days;
  using Clock = std::chrono::system_clock;
  const days since_epoch = std::chrono::sys_days{date}.time_since_epoch();
  if (since_epoch < std::chrono::ceil<days>(Clock::time_point::min().time_since_epoch()) ||
      since_epoch > std::chrono::floor<days>(Clock::time_point::max().time_since_epoch())) {
    return fail();
  }
  if (Clock::time_point::max() - Clock::time_point(since_epoch) < time_of_day) return fail();
  return Clock::time_point(since_epoch) + time_of_day;
}

std::vector<dto::ArticlePreview> ToArticlePreviewDTOList(
    const web::Ctx& request, std::vector<models::ArticlePreview> previews) {
  const i18n::Lang lang = i18n::Language(request);
  std::vector<dto::ArticlePreview> out;
  out.reserve(previews.size());
  // The reference must not be const, or the moves below would quietly become copies.
  for (auto& p : previews) {
    out.push_back({p.ID, std::move(p.URL), std::move(p.Title),
                   datetime::FormatDateStr(lang, p.PublishTime), TextOf(std::move(p.PreviewText)),
                   TextOf(std::move(p.Image))});
  }
  return out;
}

dto::ArticleList ToArticleDTOList(const web::Ctx& request, models::ArticleListing articles) {
  const i18n::Lang lang = i18n::Language(request);
  dto::ArticleList out{std::move(articles.result), {}};
  out.articles.reserve(articles.rows.size());
  for (const auto& a : articles.rows) {
    out.articles.push_back(
        {a.ID, a.URL.text, a.Title.text, datetime::FormatDateStr(lang, a.PublishTime), a.Text.text,
         TextOf(a.Image), TextOf(a.MetaKeywords), TextOf(a.MetaDescription), a.IsActive});
  }
  return out;
}

std::map<std::uint64_t, std::string> ScheduledNotes(const web::Ctx& request,
                                                    const models::ArticleListing& articles,
                                                    std::chrono::system_clock::time_point now,
                                                    std::chrono::minutes offset) {
  const i18n::Lang lang = i18n::Language(request);
  std::map<std::uint64_t, std::string> notes;
  for (const auto& a : articles.rows) {
    if (!a.IsActive || a.PublishTime <= now) continue;
    std::string note = i18n::T(lang, "admin_scheduled_for");
    if (const auto at = note.find("%s"); at != std::string::npos) {
      note.replace(at, 2, datetime::FormatDayAndTime(lang, a.PublishTime + offset));
    }
    notes.emplace(a.ID, std::move(note));
  }
  return notes;
}

dto::Article ToArticleDTO(const web::Ctx& request, const models::Article& article) {
  return ArticleDTO(i18n::Language(request), article);
}

std::vector<dto::Tag> ToTagDTOList(const std::vector<models::Tag>& tags) {
  std::vector<dto::Tag> out;
  out.reserve(tags.size());
  // The view record takes the URL before the tag's name, the reverse of the stored tag.
  for (const auto& t : tags) out.push_back({t.ID, t.URL, t.Tag});
  return out;
}

// Format and Tags keep their empty defaults; the linked tags go into ActiveTags, which holds an
// entry, set to true, for each linked id and none for the others.
models::ArticleForm ToArticleForm(const models::Article& article,
                                  const std::vector<models::Tag>& tags) {
  models::ArticleForm form;
  form.ID = article.ID;
  form.Title = article.Title;
  form.Image = TextOf(article.Image);
  form.URL = article.URL;
  form.Text = article.Text;
  form.PreviewText = TextOf(article.PreviewText);
  form.MetaKeywords = TextOf(article.MetaKeywords);
  form.MetaDescription = TextOf(article.MetaDescription);
  form.IsActive = article.IsActive;
  form.PublishTime = datetime::FormatDateForm(article.PublishTime);
  for (const auto& tag : tags) form.ActiveTags[tag.ID] = true;
  return form;
}

// Only the date is checked here; the length and "required" rules of the form are not applied.
// Format, Tags and ActiveTags have no field in models::Article and are left out, so a caller that
// needs them reads them from the form.
errors::Result<models::Article> ToArticle(const models::ArticleForm& form) {
  auto publish_time = ParseFormDate(form.PublishTime);
  if (!publish_time) return std::unexpected(std::move(publish_time.error()));
  models::Article article;
  article.ID = form.ID;
  article.URL = form.URL;
  article.Title = form.Title;
  article.PublishTime = *publish_time;
  article.Text = form.Text;
  article.PreviewText = NullIfEmpty(form.PreviewText);
  article.IsActive = form.IsActive;
  article.Image = NullIfEmpty(form.Image);
  article.MetaKeywords = NullIfEmpty(form.MetaKeywords);
  article.MetaDescription = NullIfEmpty(form.MetaDescription);
  return article;
}

models::Tag ToTag(const models::TagForm& form) {
  models::Tag tag;
  tag.ID = form.ID;
  tag.Tag = form.Tag;
  tag.URL = form.URL;
  return tag;
}

dto::Page ToPageDTO(const web::Ctx& request, const models::Page& page) {
  return {page.ID,
          page.URL,
          page.Title,
          page.Text,
          TextOf(page.MetaDescription),
          page.IsActive,
          datetime::FormatDateStr(i18n::Language(request), page.UpdatedAt)};
}

models::PageForm ToPageForm(const models::Page& page) {
  models::PageForm form;
  form.ID = page.ID;
  form.Title = page.Title;
  form.URL = page.URL;
  form.Text = page.Markdown.Valid ? page.Markdown.String : page.Text;
  form.MetaDescription = TextOf(page.MetaDescription);
  form.IsActive = page.IsActive;
  form.Format = page.Markdown.Valid ? "markdown" : "html";
  return form;
}

}  // namespace mapper
