#include "internal/repositories/article_repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/repositories/repo_fixture.h"

namespace repositories {
namespace {

using namespace std::chrono;

// Title and text derive from the URL, so a test can spell out the expected values: "c" has the
// text "Body of c". The optional texts stay untouched and thus absent.
models::Article Article(std::string url, bool active, system_clock::time_point published) {
  models::Article a;
  a.URL = std::move(url);
  // Reads a.URL and not `url`, which has been moved from by now.
  a.Title = "Title of " + a.URL;
  a.PublishTime = published;
  a.Text = "Body of " + a.URL;
  a.IsActive = active;
  return a;
}

// Accepts any list whose records have a URL, so previews, listings, feed articles and stamps are
// compared the same way. The order is kept, since the tests check it.
std::vector<std::string> URLs(const auto& records) {
  std::vector<std::string> urls;
  for (const auto& r : records) urls.push_back(r.URL);
  return urls;
}

class ArticleRepositoryTest : public RepoTest {
 protected:
  std::uint64_t MustAdd(const models::Article& a) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method has to return
    // one. After a failed insert the test goes on with 0, which no row has when ids begin at 1.
    auto id = articles_->Add(ctx_, a);
    EXPECT_TRUE(id) << id.error().Message();
    return id ? *id : 0;
  }
};

TEST_F(ArticleRepositoryTest, SendsTheStatementsAsWritten) {
  models::Article a = Article("first", true, Day(2024, 5, 1) + hours(9));
  a.ID = 1;
  a.Image = {"/img/a.png", true};
  struct Case {
    std::function<void()> run;
    std::string text;
    Params params;
  };
  const std::string full =
      "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, "
      "is_active FROM article";
  const std::vector<Case> cases = {
      {[&] { ASSERT_TRUE(articles_->Add(ctx_, a)); },
       "INSERT INTO article "
       "(url,publish_time,title,image,text,preview_text,meta_keywords,meta_desc,is_active) "
       "VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9) RETURNING id",
       {"first", "2024-05-01 09:00:00+00", "Title of first", "/img/a.png", "Body of first",
        std::nullopt, std::nullopt, std::nullopt, "t"}},
      {[&] { ASSERT_TRUE(articles_->GetAllPreview(ctx_)); },
       "SELECT id, url, publish_time, title, preview_text, image FROM article WHERE is_active = "
       "$1 ORDER BY publish_time DESC",
       {"t"}},
      {[&] { ASSERT_TRUE(articles_->GetFirstPreviews(ctx_, 3)); },
       "SELECT id, url, publish_time, title, preview_text, image FROM article WHERE is_active = "
       "$1 ORDER BY publish_time DESC",
       {"t"}},
      {[&] { ASSERT_TRUE(articles_->GetAll(ctx_)); }, full + " ORDER BY publish_time DESC", {}},
      {[&] { ASSERT_TRUE(articles_->GetPreviewByTagID(ctx_, 5)); },
       "SELECT a.id, a.url, a.publish_time, a.title, a.preview_text, a.image FROM article a, "
       "article_tag at WHERE a.is_active = true AND at.article_id = a.id AND at.tag_id = $1 "
       "ORDER BY a.publish_time DESC",
       {"5"}},
      {[&] { ASSERT_TRUE(articles_->GetByURL(ctx_, "first")); },
       full + " WHERE url = $1 LIMIT 1",
       {"first"}},
      {[&] { ASSERT_TRUE(articles_->GetByID(ctx_, 1)); }, full + " WHERE id = $1 LIMIT 1", {"1"}},
      {[&] { ASSERT_TRUE(articles_->Update(ctx_, a)); },
       "UPDATE article SET url = $1, publish_time = $2, title = $3, image = $4, text = $5, "
       "preview_text = $6, meta_keywords = $7, meta_desc = $8, is_active = $9 WHERE id = $10",
       {"first", "2024-05-01 09:00:00+00", "Title of first", "/img/a.png", "Body of first",
        std::nullopt, std::nullopt, std::nullopt, "t", "1"}},
      {[&] { ASSERT_TRUE(articles_->GetFeedItems(ctx_, 20)); },
       "SELECT id, url, title, publish_time, updated_at, preview_text, text, image FROM article "
       "WHERE is_active = $1 ORDER BY publish_time DESC LIMIT 20",
       {"t"}},
      {[&] { ASSERT_TRUE(articles_->GetFeedItemsByTagID(ctx_, 5, 20)); },
       "SELECT a.id, a.url, a.title, a.publish_time, a.updated_at, a.preview_text, a.text, "
       "a.image FROM article a, article_tag at WHERE a.is_active = true AND at.article_id = a.id "
       "AND at.tag_id = $1 ORDER BY a.publish_time DESC LIMIT $2",
       {"5", "20"}},
      {[&] { ASSERT_TRUE(articles_->GetArchive(ctx_)); },
       "SELECT id, url, title, publish_time FROM article WHERE is_active = $1 ORDER BY "
       "publish_time DESC, id DESC",
       {"t"}},
      {[&] { ASSERT_TRUE(articles_->Delete(ctx_, 1)); },
       "DELETE FROM article WHERE id = $1",
       {"1"}},
  };
  for (const Case& c : cases) {
    log_->Mark();
    c.run();
    const auto logged = OnlyStatement();
    EXPECT_EQ(logged.text, c.text);
    EXPECT_EQ(logged.params, c.params) << c.text;
  }
}

TEST_F(ArticleRepositoryTest, PublicListsShowActiveArticlesNewestFirst) {
  auto none = articles_->GetAllPreview(ctx_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  MustAdd(Article("old", true, Day(2023, 1, 1)));
  models::Article draft = Article("hidden", false, Day(2024, 6, 1));
  draft.Image = {"/hidden.svg", true};
  draft.MetaKeywords = {"hidden, draft", true};
  MustAdd(draft);
  MustAdd(Article("new", true, Day(2024, 1, 1)));

  auto previews = articles_->GetAllPreview(ctx_);
  ASSERT_TRUE(previews);
  EXPECT_EQ(URLs(*previews), (std::vector<std::string>{"new", "old"}));
  const std::pair<std::size_t, std::vector<std::string>> firsts[] = {
      {1, {"new"}}, {2, {"new", "old"}}, {3, {"new", "old"}}};
  for (const auto& [count, urls] : firsts) {
    auto first = articles_->GetFirstPreviews(ctx_, count);
    ASSERT_TRUE(first);
    EXPECT_EQ(URLs(*first), urls) << count;
  }
  auto all = articles_->GetAll(ctx_);
  ASSERT_TRUE(all);
  std::vector<std::string> listed_urls;
  for (const auto& row : all->rows) listed_urls.emplace_back(row.URL.text);
  EXPECT_EQ(listed_urls, (std::vector<std::string>{"hidden", "new", "old"}));
  auto hidden = articles_->GetByURL(ctx_, "hidden");
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(hidden->IsActive);
  // The list's record of it carries every field but the preview.
  const models::ArticleRow& listed = all->rows.front();
  const auto text_of = [](const std::optional<models::CellText>& cell) {
    return cell ? std::optional<std::string>(cell->text) : std::nullopt;
  };
  const auto stored_text = [](const models::NullString& text) {
    return text.Valid ? std::optional<std::string>(text.String) : std::nullopt;
  };
  EXPECT_EQ(std::tie(listed.ID, listed.URL.text, listed.Title.text, listed.PublishTime,
                     listed.Text.text, listed.IsActive),
            std::tie(hidden->ID, hidden->URL, hidden->Title, hidden->PublishTime, hidden->Text,
                     hidden->IsActive));
  EXPECT_EQ(text_of(listed.Image), stored_text(hidden->Image));
  EXPECT_EQ(text_of(listed.MetaKeywords), stored_text(hidden->MetaKeywords));
  EXPECT_EQ(text_of(listed.MetaDescription), stored_text(hidden->MetaDescription));
  auto by_id = articles_->GetByID(ctx_, hidden->ID);
  ASSERT_TRUE(by_id);
  EXPECT_EQ(*by_id, *hidden);
}

TEST_F(ArticleRepositoryTest, PreviewsByTagSkipInactiveArticles) {
  const auto a = MustAdd(Article("a", true, Day(2024, 1, 1)));
  const auto b = MustAdd(Article("b", true, Day(2024, 2, 1)));
  const auto c = MustAdd(Article("c", false, Day(2024, 3, 1)));
  // The tags receive ids 1 and 2 in this order; the links below use those numbers.
  Seed("INSERT INTO tag (tag, url) VALUES ('Shared', 'shared'), ('Hidden', 'hidden')");
  ASSERT_TRUE(links_->Add(ctx_, a, {1}));
  ASSERT_TRUE(links_->Add(ctx_, b, {1}));
  // The inactive article carries both tags. It must drop out of tag 1's list and leave tag 2's
  // list empty, which is a success and not an error.
  ASSERT_TRUE(links_->Add(ctx_, c, {1, 2}));

  auto shared = articles_->GetPreviewByTagID(ctx_, 1);
  ASSERT_TRUE(shared);
  EXPECT_EQ(URLs(*shared), (std::vector<std::string>{"b", "a"}));
  auto only_inactive = articles_->GetPreviewByTagID(ctx_, 2);
  ASSERT_TRUE(only_inactive);
  EXPECT_TRUE(only_inactive->empty());
}

// While the site schedules articles, every public read leaves out an active
// article whose time is still to come; without it, none does.
TEST_F(ArticleRepositoryTest, PublicReadsLeaveOutArticlesToComeOnlyWhileScheduling) {
  const auto now = system_clock::now();
  const auto past = MustAdd(Article("past", true, now - hours(1)));
  const auto later = MustAdd(Article("later", true, now + hours(1)));
  Seed("INSERT INTO tag (tag, url) VALUES ('Shared', 'shared'), ('Soon', 'soon')");
  ASSERT_TRUE(links_->Add(ctx_, past, {1}));
  ASSERT_TRUE(links_->Add(ctx_, later, {1, 2}));

  for (const bool scheduling : {true, false}) {
    SCOPED_TRACE(scheduling ? "scheduling" : "no choice");
    const auto statements = NewDB(db_);
    const auto articles = InitArticleRepository(statements, [scheduling] { return scheduling; });
    const auto tags = InitTagRepository(statements, [scheduling] { return scheduling; });
    const std::vector<std::string> shown =
        scheduling ? std::vector<std::string>{"past"} : std::vector<std::string>{"later", "past"};
    const std::vector<std::pair<std::string, std::function<std::vector<std::string>()>>> reads = {
        {"all previews", [&] { return URLs(articles->GetAllPreview(ctx_).value()); }},
        {"first previews", [&] { return URLs(articles->GetFirstPreviews(ctx_, 5).value()); }},
        {"a page", [&] { return URLs(articles->GetPreviewPage(ctx_, 5, 0).value()); }},
        {"by tag", [&] { return URLs(articles->GetPreviewByTagID(ctx_, 1).value()); }},
        {"a tag's page",
         [&] { return URLs(articles->GetPreviewPageByTagID(ctx_, 1, 5, 0).value()); }},
        {"the feed", [&] { return URLs(articles->GetFeed(ctx_, 5).value()); }},
        {"a tag's feed", [&] { return URLs(articles->GetFeedByTagID(ctx_, 1, 5).value()); }},
        {"the sitemap", [&] { return URLs(articles->GetAllStamps(ctx_).value()); }},
    };
    for (const auto& [name, read] : reads) EXPECT_EQ(read(), shown) << name;
    EXPECT_EQ(articles->CountPreviews(ctx_).value(), shown.size());
    EXPECT_EQ(articles->CountPreviewsByTagID(ctx_, 1).value(), shown.size());
    const std::vector<std::string> used = scheduling ? std::vector<std::string>{"shared"}
                                                     : std::vector<std::string>{"shared", "soon"};
    std::vector<std::string> used_urls = URLs(tags->GetAllUsed(ctx_).value());
    std::ranges::sort(used_urls);  // the statement names no order
    EXPECT_EQ(used_urls, used);
    // The administration sees every article, and the timer the next time.
    EXPECT_EQ(articles->GetAll(ctx_).value().rows.size(), 2u);
    const auto next = articles->GetNextPublishTime(ctx_);
    ASSERT_TRUE(next) << next.error().Message();
    ASSERT_TRUE(next->has_value());
    EXPECT_LT(std::chrono::abs(**next - (now + hours(1))), milliseconds(1));
  }
}

TEST_F(ArticleRepositoryTest, MissingArticleIsTheWrappedNoRowsError) {
  // Wrapped in functions of one type so that both lookups go through the same checks.
  const std::function<errors::Result<models::Article>()> lookups[] = {
      [&] { return articles_->GetByURL(ctx_, "nowhere"); },
      [&] { return articles_->GetByID(ctx_, 404); },
  };
  for (const auto& lookup : lookups) {
    auto got = lookup();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "get: sql: no rows in result set");
    // The "get: " prefix changes the message, yet the cause must stay recognisable: callers tell a
    // missing article from a failed query this way.
    EXPECT_TRUE(errors::Is(got.error(), db::kErrNoRows));
  }
}

TEST_F(ArticleRepositoryTest, AddIgnoresTheRecordsIDAndKeepsEveryField) {
  // The five microseconds check that the fraction of a second survives the round trip.
  models::Article a = Article("full", true, Day(2024, 4, 2) + hours(10) + microseconds(5));
  // Must have no effect: the first row gets id 1, not 42.
  a.ID = 42;
  a.PreviewText = {"Short", true};
  a.Image = {"/i.png", true};
  // Present but empty. It has to come back as Valid, or the comparison of whole records below
  // fails.
  a.MetaKeywords = {"", true};
  a.MetaDescription = {"About", true};
  const auto id = MustAdd(a);
  EXPECT_EQ(id, 1u);
  auto back = articles_->GetByID(ctx_, id);
  ASSERT_TRUE(back);
  // The id is the one field meant to differ; once it is aligned, equality covers all the others.
  a.ID = id;
  EXPECT_EQ(*back, a);
}

TEST_F(ArticleRepositoryTest, AbsentOptionalTextsStayNull) {
  const auto id = MustAdd(Article("bare", true, Day(2024, 1, 1)));
  auto back = articles_->GetByID(ctx_, id);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->PreviewText.Valid);
  EXPECT_FALSE(back->Image.Valid);
  EXPECT_FALSE(back->MetaKeywords.Valid);
  EXPECT_FALSE(back->MetaDescription.Valid);

  // The record just read is written back, so the update binds four absent texts. The count below
  // proves that they are stored as NULL and not as empty strings.
  back->Title = "Retitled";
  ASSERT_TRUE(articles_->Update(ctx_, *back));
  EXPECT_EQ(CountWhere("article WHERE title = 'Retitled' AND preview_text IS NULL AND image IS "
                       "NULL AND meta_keywords IS NULL AND meta_desc IS NULL"),
            1);
}

TEST_F(ArticleRepositoryTest, UpdateAndDeleteOfAMissingIdSucceed) {
  const auto id = MustAdd(Article("kept", true, Day(2024, 1, 1)));
  models::Article ghost = Article("ghost", true, Day(2024, 1, 1));
  // No row has this id. Update and Delete report success all the same, and the count of 1 shows
  // that neither touched the other article.
  ghost.ID = 999;
  EXPECT_TRUE(articles_->Update(ctx_, ghost));
  EXPECT_TRUE(articles_->Delete(ctx_, 999));
  EXPECT_EQ(CountWhere("article"), 1);
  EXPECT_TRUE(articles_->Delete(ctx_, id));
  EXPECT_EQ(CountWhere("article"), 0);
}

TEST_F(ArticleRepositoryTest, DuplicateURLIsAQueryRowError) {
  MustAdd(Article("same", true, Day(2024, 1, 1)));
  // Another date and flag, the same URL: the table refuses it. The prefix is "query row: " because
  // the insert reads its returned id as a row.
  auto again = articles_->Add(ctx_, Article("same", false, Day(2024, 2, 1)));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Message().starts_with("query row: ")) << again.error().Message();
}

TEST_F(ArticleRepositoryTest, TransactionSeesItsOwnUpdate) {
  const auto id = MustAdd(Article("draft", false, Day(2024, 1, 1)));
  const auto manager = db::NewTransactionManager(db_);
  // Two contexts are in play: calls with tx_ctx join the transaction, calls with ctx_ stay outside
  // it.
  auto done = manager->ReadCommitted(ctx_, [&](const context::Context& tx_ctx) -> errors::Status {
    auto article = articles_->GetByID(tx_ctx, id);
    if (!article) return errors::Fail(article.error());
    article->IsActive = true;
    if (auto st = articles_->Update(tx_ctx, *article); !st) return st;
    auto inside = articles_->GetByID(tx_ctx, id);
    EXPECT_TRUE(inside && inside->IsActive);
    // The update is not committed yet, so this read must still see the old, inactive row.
    auto outside = articles_->GetByID(ctx_, id);
    EXPECT_TRUE(outside && !outside->IsActive);
    // Success lets the manager commit; the read after the block then finds the article active
    // through ctx_.
    return {};
  });
  ASSERT_TRUE(done) << done.error().Message();
  auto after = articles_->GetByID(ctx_, id);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->IsActive);
}

}  // namespace
}  // namespace repositories

namespace repositories {
namespace {

TEST_F(ArticleRepositoryTest, FeedReadsAreActiveNewestFirstAndLimited) {
  const auto a = MustAdd(Article("a", true, Day(2024, 1, 1)));
  const auto b = MustAdd(Article("b", true, Day(2024, 2, 1)));
  const auto c = MustAdd(Article("c", true, Day(2024, 3, 1)));
  const auto hidden = MustAdd(Article("hidden", false, Day(2024, 4, 1)));
  Seed("INSERT INTO tag (tag, url) VALUES ('Zed', 'z'), ('Alpha', 'x')");
  ASSERT_TRUE(links_->Add(ctx_, a, {1, 2}));
  ASSERT_TRUE(links_->Add(ctx_, c, {1}));
  ASSERT_TRUE(links_->Add(ctx_, hidden, {1}));

  auto two = articles_->GetFeed(ctx_, 2);
  ASSERT_TRUE(two) << two.error().Message();
  EXPECT_EQ(URLs(*two), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(two->front().Text, "Body of c");
  auto tagged = articles_->GetFeedByTagID(ctx_, 1, 20);
  ASSERT_TRUE(tagged) << tagged.error().Message();
  EXPECT_EQ(URLs(*tagged), (std::vector<std::string>{"c", "a"}));
  auto stamps = articles_->GetAllStamps(ctx_);
  ASSERT_TRUE(stamps) << stamps.error().Message();
  EXPECT_EQ(URLs(*stamps), (std::vector<std::string>{"c", "b", "a"}));
  auto items = articles_->GetFeedItems(ctx_, 2);
  ASSERT_TRUE(items) << items.error().Message();
  EXPECT_EQ(URLs(*items), (std::vector<std::string>{"c", "b"}));
  auto tagged_items = articles_->GetFeedItemsByTagID(ctx_, 1, 20);
  ASSERT_TRUE(tagged_items) << tagged_items.error().Message();
  EXPECT_EQ(URLs(*tagged_items), (std::vector<std::string>{"c", "a"}));
  auto archive = articles_->GetArchive(ctx_);
  ASSERT_TRUE(archive) << archive.error().Message();
  EXPECT_EQ(URLs(*archive), (std::vector<std::string>{"c", "b", "a"}));

  auto names = tags_->GetNamesByArticleIDs(ctx_, {a, b});
  ASSERT_TRUE(names) << names.error().Message();
  EXPECT_EQ(*names, (std::vector<models::ArticleTagName>{{a, "Alpha", "x"}, {a, "Zed", "z"}}));
  log_->Mark();
  auto none = tags_->GetNamesByArticleIDs(ctx_, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(log_->Read().empty()) << "no statement for no articles";
}

TEST_F(ArticleRepositoryTest, AnUpdateMovesTheLastChange) {
  // Seeded by SQL because Add offers no way to choose updated_at. A value years in the past makes
  // the later comparison independent of how fast the test runs. The row is active since
  // GetAllStamps skips others.
  Seed(
      "INSERT INTO article (url, title, publish_time, text, is_active, updated_at) VALUES "
      "('a', 'Title of a', '2024-01-01 00:00+00', 'Body of a', true, '2020-01-01 00:00+00')");
  auto article = articles_->GetByURL(ctx_, "a");
  ASSERT_TRUE(article) << article.error().Message();
  auto before = articles_->GetAllStamps(ctx_);
  ASSERT_TRUE(before && before->size() == 1u);
  EXPECT_EQ(before->front().UpdatedAt, Day(2020, 1, 1));

  article->Title = "Edited";
  ASSERT_TRUE(articles_->Update(ctx_, *article));
  auto after = articles_->GetAllStamps(ctx_);
  ASSERT_TRUE(after && after->size() == 1u);
  // The repository's UPDATE does not name updated_at, so this checks that the database moves it.
  EXPECT_GT(after->front().UpdatedAt, before->front().UpdatedAt);
}

}  // namespace
}  // namespace repositories
