#include "internal/repositories/tag_repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "internal/repositories/article_tag_repository.h"
#include "internal/repositories/repo_fixture.h"

namespace repositories {
namespace {

// The queries behind these lists have no ORDER BY, so the URLs are sorted to make comparisons
// independent of row order.
std::vector<std::string> SortedURLs(const std::vector<models::Tag>& tags) {
  std::vector<std::string> urls;
  for (const auto& t : tags) urls.push_back(t.URL);
  std::sort(urls.begin(), urls.end());
  return urls;
}

class TagRepositoryTest : public RepoTest {
 protected:
  // Articles 1 (active), 2 (active), 3 (inactive) and 7 (active); tags 3, 5
  // and 9 and the tags with ids 1 and 2 in between.
  void SeedArticlesAndTags() {
    // Rows inserted with explicit ids do not advance the serial sequences. The setval calls do it
    // by hand, so the next generated ids are 8 for an article and 10 for a tag instead of
    // colliding with seeded ones.
    Seed(R"(
      INSERT INTO article (id, url, title, publish_time, text, is_active) VALUES
        (1, 'one', 'One', now(), 'x', true), (2, 'two', 'Two', now(), 'x', true),
        (3, 'three', 'Three', now(), 'x', false), (7, 'seven', 'Seven', now(), 'x', true);
      INSERT INTO tag (id, tag, url) VALUES
        (1, 'One', 'tag-1'), (2, 'Two', 'tag-2'), (3, 'Three', 'tag-3'), (5, 'Five', 'tag-5'),
        (9, 'Nine', 'tag-9');
      SELECT setval(pg_get_serial_sequence('article', 'id'), 7);
      SELECT setval(pg_get_serial_sequence('tag', 'id'), 9))");
    log_->Mark();
  }
};

TEST_F(TagRepositoryTest, SendsTheStatementsAsWritten) {
  SeedArticlesAndTags();
  const models::Tag tag{.ID = 3, .Tag = "Three!", .URL = "tag-3"};
  struct Case {
    std::function<void()> run;
    std::string text;
    Params params;
  };
  const std::vector<Case> cases = {
      {[&] { ASSERT_TRUE(tags_->GetAllUsed(ctx_)); },
       "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND "
       "at.article_id IN (SELECT id FROM article WHERE is_active = true) GROUP BY t.id",
       {}},
      {[&] { ASSERT_TRUE(tags_->GetUsedCounts(ctx_)); },
       "SELECT t.id, t.tag, t.url, count(*) AS articles FROM article_tag at, tag t, article a "
       "WHERE t.id = at.tag_id AND a.id = at.article_id AND a.is_active = true GROUP BY t.id "
       "ORDER BY t.tag, t.id",
       {}},
      {[&] { ASSERT_FALSE(tags_->GetByURL(ctx_, "tag-x")); },
       "SELECT id, url, tag FROM tag WHERE url = $1 LIMIT 1",
       {"tag-x"}},
      {[&] { ASSERT_TRUE(tags_->GetByID(ctx_, 3)); },
       "SELECT id, url, tag FROM tag WHERE id = $1 LIMIT 1",
       {"3"}},
      {[&] { ASSERT_TRUE(tags_->GetAll(ctx_)); }, "SELECT id, url, tag FROM tag", {}},
      {[&] { ASSERT_TRUE(tags_->GetByArticleID(ctx_, 7)); },
       "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND "
       "at.article_id = $1",
       {"7"}},
      {[&] { ASSERT_TRUE(tags_->IsUsed(ctx_, 3)); },
       "SELECT COUNT(tag_id) FROM article_tag WHERE tag_id = $1",
       {"3"}},
      {[&] { ASSERT_TRUE(tags_->Add(ctx_, {.ID = 42, .Tag = "New", .URL = "new"})); },
       "INSERT INTO tag (tag,url) VALUES ($1,$2)",
       {"New", "new"}},
      {[&] { ASSERT_TRUE(tags_->Update(ctx_, tag)); },
       "UPDATE tag SET tag = $1, url = $2 WHERE id = $3",
       {"Three!", "tag-3", "3"}},
      {[&] { ASSERT_TRUE(tags_->Delete(ctx_, 2)); }, "DELETE FROM tag WHERE id = $1", {"2"}},
      {[&] {
         ASSERT_TRUE(links_->Add(ctx_, 7, {3, 5}));
       },
       "INSERT INTO article_tag (article_id,tag_id) VALUES ($1,$2),($3,$4)",
       {"7", "3", "7", "5"}},
      {[&] {
         ASSERT_TRUE(links_->Delete(ctx_, 7, {3, 5, 9}));
       },
       "DELETE FROM article_tag WHERE article_id = $1 AND tag_id IN ($2,$3,$4)",
       {"7", "3", "5", "9"}},
      {[&] { ASSERT_TRUE(links_->Add(ctx_, 7, {9})); },
       "INSERT INTO article_tag (article_id,tag_id) VALUES ($1,$2)",
       {"7", "9"}},
      {[&] { ASSERT_TRUE(links_->DeleteByArticleID(ctx_, 7)); },
       "DELETE FROM article_tag WHERE article_id = $1",
       {"7"}},
  };
  for (const Case& c : cases) {
    log_->Mark();
    c.run();
    const auto logged = OnlyStatement();
    EXPECT_EQ(logged.text, c.text);
    EXPECT_EQ(logged.params, c.params) << c.text;
  }
}

TEST_F(TagRepositoryTest, EmptyTagListsSendNoStatement) {
  SeedArticlesAndTags();
  // An empty list would leave VALUES or IN with nothing in it. Success together with an empty log
  // shows that the call returned before reaching the server.
  EXPECT_TRUE(links_->Add(ctx_, 7, {}));
  EXPECT_TRUE(links_->Delete(ctx_, 7, {}));
  EXPECT_TRUE(log_->Read().empty());
}

TEST_F(TagRepositoryTest, UsedTagsComeOnceAndOnlyFromActiveArticles) {
  SeedArticlesAndTags();
  auto none = tags_->GetAllUsed(ctx_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(links_->Add(ctx_, 1, {3, 5}));
  ASSERT_TRUE(links_->Add(ctx_, 2, {3}));
  ASSERT_TRUE(links_->Add(ctx_, 3, {9}));  // only on the inactive article
  auto used = tags_->GetAllUsed(ctx_);
  ASSERT_TRUE(used);
  EXPECT_EQ(SortedURLs(*used), (std::vector<std::string>{"tag-3", "tag-5"}));
  // The index counts active articles only, by name.
  auto counts = tags_->GetUsedCounts(ctx_);
  ASSERT_TRUE(counts) << counts.error().Message();
  EXPECT_EQ(*counts,
            (std::vector<models::TagCount>{{5, "Five", "tag-5", 1}, {3, "Three", "tag-3", 2}}));

  // The inactive article's tag still counts as used; an unlinked one not.
  auto nine = tags_->IsUsed(ctx_, 9);
  ASSERT_TRUE(nine);
  EXPECT_TRUE(*nine);
  auto two = tags_->IsUsed(ctx_, 2);
  ASSERT_TRUE(two);
  EXPECT_FALSE(*two);

  auto of_inactive = tags_->GetByArticleID(ctx_, 3);
  ASSERT_TRUE(of_inactive);
  EXPECT_EQ(SortedURLs(*of_inactive), (std::vector<std::string>{"tag-9"}));
  auto of_one = tags_->GetByArticleID(ctx_, 1);
  ASSERT_TRUE(of_one);
  EXPECT_EQ(SortedURLs(*of_one), (std::vector<std::string>{"tag-3", "tag-5"}));
}

TEST_F(TagRepositoryTest, LookupsAndWrites) {
  // The id 42 must be ignored: the row gets 1 from the sequence, as the comparison below confirms.
  ASSERT_TRUE(tags_->Add(ctx_, {.ID = 42, .Tag = "Кино", .URL = "kino"}));
  auto all = tags_->GetAll(ctx_);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front(), (models::Tag{.ID = 1, .Tag = "Кино", .URL = "kino"}));

  auto by_url = tags_->GetByURL(ctx_, "kino");
  ASSERT_TRUE(by_url);
  EXPECT_EQ(by_url->ID, 1u);
  ASSERT_TRUE(tags_->Update(ctx_, {.ID = 1, .Tag = "Фильмы", .URL = "films"}));
  auto by_id = tags_->GetByID(ctx_, 1);
  ASSERT_TRUE(by_id);
  EXPECT_EQ(*by_id, (models::Tag{.ID = 1, .Tag = "Фильмы", .URL = "films"}));

  // The old URL stopped matching after the rename, and id 2 was never given out. Both must yield
  // the same message and still be recognizable as kErrNoRows beneath the "get: " prefix.
  for (const auto& missing : {tags_->GetByURL(ctx_, "kino"), tags_->GetByID(ctx_, 2)}) {
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), "get: sql: no rows in result set");
    EXPECT_TRUE(errors::Is(missing.error(), db::kErrNoRows));
  }

  // No tag has id 77, and changing or deleting zero rows is a success.
  EXPECT_TRUE(tags_->Update(ctx_, {.ID = 77, .Tag = "x", .URL = "x"}));
  EXPECT_TRUE(tags_->Delete(ctx_, 77));
  EXPECT_TRUE(tags_->Delete(ctx_, 1));
  EXPECT_EQ(CountWhere("tag"), 0);
}

TEST_F(TagRepositoryTest, UnlinkingTagsThatAreNotLinkedSucceeds) {
  SeedArticlesAndTags();
  ASSERT_TRUE(links_->Add(ctx_, 7, {3}));
  // Neither tag is linked to article 7, so nothing is removed and the link to tag 3 survives.
  EXPECT_TRUE(links_->Delete(ctx_, 7, {5, 9}));
  EXPECT_EQ(CountWhere("article_tag"), 1);
  EXPECT_TRUE(links_->Delete(ctx_, 7, {3}));
  EXPECT_EQ(CountWhere("article_tag"), 0);
}

TEST_F(TagRepositoryTest, IsUsedReturnsTheClientErrorUnwrapped) {
  context::CancelSource cancel;
  // Cancelled before the call, so the query fails for a known reason. Another runner would have
  // prefixed the message.
  cancel.Cancel();
  auto used = tags_->IsUsed(ctx_.WithCancel(cancel), 1);
  ASSERT_FALSE(used);
  EXPECT_EQ(used.error().Message(), "context canceled");
}

TEST_F(TagRepositoryTest, FailingLinkRollsBackTheWholeTransaction) {
  SeedArticlesAndTags();
  const auto manager = db::NewTransactionManager(db_);
  // The work must pass tx_ctx on, not ctx_: the context is what makes both repositories'
  // statements join the transaction.
  auto done = manager->ReadCommitted(ctx_, [&](const context::Context& tx_ctx) -> errors::Status {
    models::Article a;
    a.URL = "with-tags";
    a.Title = "With tags";
    a.Text = "x";
    a.PublishTime = Day(2024, 1, 1);
    auto id = articles_->Add(tx_ctx, a);
    if (!id) return errors::Fail(id.error());
    // Tag 3 is valid, but both links travel in one INSERT, so the bad one fails them together.
    // Returning the error makes the manager roll back the article added just before.
    return links_->Add(tx_ctx, *id, {3, 404});  // tag 404 does not exist
  });
  ASSERT_FALSE(done);
  // The manager's prefix wraps the "exec: " that comes from the failed link insert.
  EXPECT_TRUE(
      done.error().Message().starts_with("failed executing code inside transaction: exec: "))
      << done.error().Message();
  EXPECT_EQ(CountWhere("article WHERE url = 'with-tags'"), 0);
  EXPECT_EQ(CountWhere("article_tag"), 0);
}

}  // namespace
}  // namespace repositories
