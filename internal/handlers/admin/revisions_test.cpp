#include "internal/handlers/admin/revisions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace admin::detail {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A Markdown version with two tags and every optional text present.
models::Revision Version() {
  models::Revision r;
  r.ID = 4;
  r.Version = {9,
               "kept",
               "Заголовок",
               std::chrono::sys_days{std::chrono::year{2024} / 5 / 6},
               "<p>текст</p>",
               {"анонс", true},
               true,
               {"/images/cover.svg", true},
               {"слова", true},
               {"описание", true}};
  r.Markdown = {"текст", true};
  r.Tags = {{1, "Тег 1", "tag-1"}, {2, "Тег 2", "tag-2"}};
  r.Size = 5;
  r.TextDigest = "digest-of-html";
  r.MarkdownDigest = "digest-of-markdown";
  return r;
}

TEST(ChangedFieldsTest, NamesEachFieldThatDiffers) {
  struct Case {
    const char* change;
    std::function<void(models::Revision&)> apply;
    std::vector<std::string_view> changed;
  };
  const Case cases[] = {
      {"nothing", [](models::Revision&) {}, {}},
      {"the title", [](models::Revision& r) { r.Version.Title = "Другой"; }, {"title"}},
      {"the address", [](models::Revision& r) { r.Version.URL = "moved"; }, {"url"}},
      {"the source alone", [](models::Revision& r) { r.MarkdownDigest = "other"; }, {"text"}},
      {"the HTML alone", [](models::Revision& r) { r.TextDigest = "other"; }, {"text"}},
      {"Markdown to HTML",
       [](models::Revision& r) {
         r.Markdown = {};
         r.MarkdownDigest.clear();
       },
       {"format", "text"}},
      {"a preview that became absent",
       [](models::Revision& r) { r.Version.PreviewText = {}; },
       {"preview_text"}},
      {"an empty preview for an absent one",
       [](models::Revision& r) {
         r.Version.PreviewText = {"", true};
       },
       {"preview_text"}},
      {"the cover",
       [](models::Revision& r) {
         r.Version.Image = {"/x.svg", true};
       },
       {"image"}},
      {"one tag for another", [](models::Revision& r) { r.Tags[1].ID = 3; }, {"tags"}},
      {"a tag fewer", [](models::Revision& r) { r.Tags.pop_back(); }, {"tags"}},
      {"a tag renamed since, same id",
       [](models::Revision& r) { r.Tags[0].Tag = "Новое имя"; },
       {}},
      {"the publication time",
       [](models::Revision& r) { r.Version.PublishTime += std::chrono::hours(10); },
       {"publish_time"}},
      {"publication", [](models::Revision& r) { r.Version.IsActive = false; }, {"is_active"}},
      {"keywords and description",
       [](models::Revision& r) {
         r.Version.MetaKeywords = {};
         r.Version.MetaDescription = {"другое", true};
       },
       {"meta_keywords", "meta_description"}},
      {"what a version's own record says of it",
       [](models::Revision& r) {
         r.ID = 5;
         r.SavedAt += std::chrono::hours(1);
         r.Size = 6;
         r.Version.Text = "";  // lists leave the texts out
         r.Markdown = {};
       },
       {}},
  };
  for (const Case& c : cases) {
    models::Revision after = Version();
    c.apply(after);
    EXPECT_EQ(ChangedFields(Version(), after), c.changed) << c.change;
  }
}

TEST(RestoredFormTest, GivesTheVersionAsTypedWithTheTagsThatStillExist) {
  const models::ArticleForm markdown = RestoredForm(Version(), {2, 3});
  EXPECT_EQ(markdown.ID, 9u);
  EXPECT_EQ(markdown.Format, "markdown");
  EXPECT_EQ(markdown.Text, "текст") << "the source, not its HTML";
  EXPECT_EQ(markdown.PublishTime, "2024-05-06");
  EXPECT_EQ(markdown.PreviewText, "анонс");
  EXPECT_THAT(markdown.Tags, ElementsAre("2"));
  EXPECT_THAT(markdown.ActiveTags, IsEmpty()) << "the save marks what it parses";

  models::Revision html = Version();
  html.Markdown = {};
  html.Version.Image = {};
  const models::ArticleForm form = RestoredForm(html, {});
  EXPECT_EQ(form.Format, "html");
  EXPECT_EQ(form.Text, "<p>текст</p>");
  EXPECT_EQ(form.Image, "");
  EXPECT_THAT(form.Tags, IsEmpty());
}

}  // namespace
}  // namespace admin::detail
