#include "internal/mapper/mapper.h"

#include <gtest/gtest.h>

#include "common/web/ctx.h"
#include "internal/i18n/i18n.h"

namespace mapper {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// Midnight UTC, the same instant that a date parsed from a form gives.
std::chrono::system_clock::time_point Day(int y, unsigned m, unsigned d) {
  return sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

class MapperTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(i18n::Init().has_value()); }
  // Starts without a "Language" value, and the dates then come out in Russian.
  web::Ctx request_;
};

TEST_F(MapperTest, PreviewsKeepOrderAndTurnNullsIntoEmptyTexts) {
  // The rows are not in id order, so a converter that sorted them would be noticed. The second row
  // has NULL in both optional texts.
  const std::vector<models::ArticlePreview> stored = {
      {2, "second", "Second", Day(2024, 3, 5) + 10h, {"teaser", true}, {"/a.svg", true}},
      {1, "first", "First", Day(2024, 1, 15), {}, {}},
  };
  // `stored` is const, so the records are copied into the parameter and the converter moves from
  // the copies.
  const auto views = ToArticlePreviewDTOList(request_, stored);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].URL, "second");
  EXPECT_EQ(views[0].PublishTime, "5 марта 2024");
  EXPECT_EQ(views[0].PreviewText, "teaser");
  EXPECT_EQ(views[0].Image, "/a.svg");
  EXPECT_EQ(views[1].ID, 1u);
  EXPECT_EQ(views[1].PublishTime, "15 января 2024");
  EXPECT_EQ(views[1].PreviewText, "");
  EXPECT_EQ(views[1].Image, "");
  EXPECT_TRUE(ToArticlePreviewDTOList(request_, {}).empty());
  EXPECT_TRUE(ToTagDTOList({}).empty());
}

TEST_F(MapperTest, ArticleListKeepsInactiveArticlesAndUsesTheRequestLanguage) {
  // What the rows view; the list must keep it.
  const auto storage = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
      "draft", "Draft", "<p>body</p>", "/a.svg", "keys", "about", "plain", "Plain", "text"});
  const auto& cell = *storage;
  models::ArticleListing listing{storage, {}};
  listing.rows.push_back({7,
                          {cell[0]},
                          {cell[1]},
                          Day(2024, 5, 9),
                          {cell[2]},
                          {},
                          false,
                          models::CellText{cell[3]},
                          models::CellText{cell[4]},
                          models::CellText{cell[5]}});
  listing.rows.push_back({3,
                          {cell[6]},
                          {cell[7]},
                          Day(2024, 5, 1),
                          {cell[8]},
                          {},
                          true,
                          std::nullopt,
                          std::nullopt,
                          std::nullopt});
  request_.SetLocals("Language", std::string("not a language code"));
  const dto::ArticleList list = ToArticleDTOList(request_, listing);
  EXPECT_EQ(list.storage, storage);
  ASSERT_EQ(list.articles.size(), 2u);
  const dto::ListedArticle& draft = list.articles[0];
  EXPECT_EQ(draft.ID, 7u);
  EXPECT_EQ(draft.URL, "draft");
  EXPECT_EQ(draft.Title, "Draft");
  EXPECT_EQ(draft.PublishTime, "9 мая 2024");
  EXPECT_EQ(draft.Text, "<p>body</p>");
  EXPECT_EQ(draft.Text.data(), cell[2].data()) << "the text is viewed, not copied";
  EXPECT_EQ(draft.Image, "/a.svg");
  EXPECT_EQ(draft.MetaKeywords, "keys");
  EXPECT_EQ(draft.MetaDescription, "about");
  // The list marks drafts by this flag.
  EXPECT_FALSE(draft.IsActive);
  const dto::ListedArticle& plain = list.articles[1];
  EXPECT_EQ(plain.ID, 3u);
  EXPECT_EQ(plain.Text, "text");
  EXPECT_EQ(plain.Image, "");
  EXPECT_EQ(plain.MetaKeywords, "");
  EXPECT_EQ(plain.MetaDescription, "");
  EXPECT_TRUE(plain.IsActive);
  EXPECT_TRUE(ToArticleDTOList(request_, {}).articles.empty());

  models::Article article;
  article.PublishTime = Day(2024, 5, 9);
  article.MetaDescription = {"desc", true};
  const dto::Article view = ToArticleDTO(request_, article);
  EXPECT_EQ(view.PublishTime, "9 мая 2024");
  EXPECT_EQ(view.MetaDescription, "desc");
  EXPECT_EQ(view.MetaKeywords, "");

  request_.SetLocals("Language", i18n::Lang{"en"});
  EXPECT_EQ(ToArticleDTO(request_, article).PublishTime, "9 May 2024");
}

TEST_F(MapperTest, TagsCopyByName) {
  // The stored tag lists its name before its URL, so swapped fields in the converter would show up
  // below.
  const auto views = ToTagDTOList({{3, "Веб", "web"}});
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].ID, 3u);
  EXPECT_EQ(views[0].URL, "web");
  EXPECT_EQ(views[0].Tag, "Веб");
}

TEST_F(MapperTest, FormRoundTripKeepsNullsAndDates) {
  models::Article stored;
  stored.ID = 5;
  stored.URL = "u";
  stored.Title = "T";
  stored.Text = "body";
  stored.IsActive = true;
  // The 15 hours are there to be lost: the form holds only the date, and the article read back
  // starts at midnight.
  stored.PublishTime = Day(2024, 3, 5) + 15h;
  stored.Image = {"/img.svg", true};
  // The linked tags show up in ActiveTags alone; Tags is for ids posted by a browser and stays
  // empty.
  const auto form = ToArticleForm(stored, {{3, "a", "a"}, {9, "b", "b"}});
  EXPECT_EQ(form.PublishTime, "2024-03-05");
  EXPECT_EQ(form.Image, "/img.svg");
  EXPECT_EQ(form.PreviewText, "");
  EXPECT_TRUE(form.Tags.empty());
  EXPECT_EQ(form.ActiveTags, (std::map<std::uint64_t, bool>{{3, true}, {9, true}}));

  const auto back = ToArticle(form);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(back->PublishTime, Day(2024, 3, 5)) << "the start of the day in UTC";
  EXPECT_EQ(back->Image, (db::NullString{"/img.svg", true}));
  // These three were never set, so they have to come back as NULL and not as valid empty texts.
  EXPECT_FALSE(back->PreviewText.Valid);
  EXPECT_FALSE(back->MetaKeywords.Valid);
  EXPECT_FALSE(back->MetaDescription.Valid);
  EXPECT_EQ(back->ID, 5u);
}

TEST_F(MapperTest, BadPublishDatesAreErrors) {
  for (const char* text :
       {"2024-13-01", "2024-02-30", "05.03.2024", "2024-3-5", "", "abcd-ef-gh", "1500-01-01",
        "-123-05-06", "2300-01-01", "2024-03-05T24:00", "2024-03-05T10:60", "2024-03-05T10:30:60",
        "2024-03-05T1030", "2024-03-05 10:30", "2024-03-05T10:30Z", "2024-02-30T10:00"}) {
    models::ArticleForm form;
    form.PublishTime = text;
    EXPECT_FALSE(ToArticle(form).has_value()) << text;
  }
}

TEST_F(MapperTest, ADateWithATimeIsThatMomentInUTC) {
  struct Case {
    const char* text;
    std::chrono::system_clock::time_point want;
  };
  for (const Case& c : {Case{"2024-03-05T10:30", Day(2024, 3, 5) + 10h + 30min},
                        Case{"2024-03-05T23:59:58", Day(2024, 3, 5) + 23h + 59min + 58s},
                        Case{"2024-03-05T00:00", Day(2024, 3, 5)}}) {
    models::ArticleForm form;
    form.PublishTime = c.text;
    const auto article = ToArticle(form);
    ASSERT_TRUE(article.has_value()) << c.text << ": " << article.error().Message();
    EXPECT_EQ(article->PublishTime, c.want) << c.text;
  }
}

TEST_F(MapperTest, TheListNotesOnlyActiveArticlesStillToCome) {
  const auto now = Day(2027, 1, 4) + 12h;
  models::ArticleListing listing;
  const auto row = [](std::uint64_t id, std::chrono::system_clock::time_point at, bool active) {
    models::ArticleRow r;
    r.ID = id;
    r.PublishTime = at;
    r.IsActive = active;
    return r;
  };
  listing.rows = {row(1, Day(2027, 1, 5) + 10h, true), row(2, Day(2027, 1, 5) + 10h, false),
                  row(3, now, true)};
  EXPECT_EQ(ScheduledNotes(request_, listing, now),
            (std::map<std::uint64_t, std::string>{{1, "Запланирована на 5 января, 10:00"}}));
}

}  // namespace
}  // namespace mapper
