// The article pages of the administration against the real binary and
// database: what each page binds, what a submission writes (and in which
// order inside its transaction), what it refuses, and which cached public
// pages it drops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/admin_fixture.h"

namespace admin_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace json = boost::json;

// A complete, valid article form; cases change single fields.
Fields ValidForm(const std::string& url = "fresh-article") {
  // The three empty texts are optional and end up as NULL in the database. The URL is a parameter
  // because two articles may not share one: an edit passes the stored URL to keep it, another one
  // to move the article.
  return {{"title", "Новая статья"},
          {"image", "/images/cover.svg"},
          {"url", url},
          {"text", "<p>Текст статьи</p>"},
          {"preview_text", ""},
          {"meta_keywords", ""},
          {"meta_description", ""},
          {"is_active", "true"},
          {"publish_time", "2024-05-06"}};
}

// Works on a copy, so calls can be nested to change several fields. A field that is present keeps
// its place in the form; a missing one is added at the end.
Fields With(Fields fields, const std::string& key, const std::string& value) {
  bool replaced = false;
  for (auto& [k, v] : fields) {
    if (k == key) {
      v = value;
      replaced = true;
    }
  }
  if (!replaced) fields.emplace_back(key, value);
  return fields;
}

Fields Without(Fields fields, const std::string& key) {
  // Removes the field altogether, which is not the same as posting it empty: an unticked checkbox,
  // for one, is simply absent from a form.
  std::erase_if(fields, [&](const auto& field) { return field.first == key; });
  return fields;
}

// The posted value of `key`, empty when the form lacks it.
std::string Posted(const Fields& fields, const std::string& key) {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return "";
}

// Adds one "tag" field per id, in the given order. With() cannot do this, since it would overwrite
// the earlier value of the same key.
Fields WithTags(Fields fields, const std::vector<std::string>& tags) {
  for (const auto& tag : tags) fields.emplace_back("tag", tag);
  return fields;
}

// Rows are seeded and read back with direct SQL, while the pages are used over HTTP with the
// signed-in token. Seeding therefore does not pass through the server's own checks, and a test can
// compare what the server answers with what is really stored.
class ArticleAdminTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    // Seven tags, ids 1 to 7.
    db_.Exec(
        "INSERT INTO tag (tag, url) SELECT 'Тег ' || n, 'tag-' || n FROM generate_series(1, 7) n");
    // The server has to be running before SignIn can use its login page.
    StartServer();
    SignIn();
  }

  // The arguments are pasted into the SQL text, so they must not contain a single quote. The
  // optional texts are left out and stay NULL. On a freshly reset table the first article gets id
  // 1, the second 2, and many tests write those ids straight into their paths.
  std::uint64_t SeedArticle(const std::string& url, const std::string& title = "Статья",
                            const std::string& day = "2024-03-05", bool active = true) {
    return std::stoull(db_.Scalar(
        "INSERT INTO article (url, title, publish_time, text, is_active, image) VALUES ('" + url +
        "', '" + title + "', '" + day + " 10:00:00+00', '<p>Старый текст</p>', " +
        (active ? "true" : "false") + ", '/images/old.svg') RETURNING id"));
  }
  // The values go in by column position, article first and tag second; the tag ids come from the
  // seven made in SetUp.
  void Link(std::uint64_t article, std::vector<int> tags) {
    for (const int tag : tags) {
      db_.Exec("INSERT INTO article_tag VALUES (" + std::to_string(article) + ", " +
               std::to_string(tag) + ")");
    }
  }
  // The result is sorted by tag id, so it tells which tags are linked but not in which order they
  // were posted.
  std::vector<std::string> LinkedTags(std::uint64_t article) {
    std::vector<std::string> ids;
    for (const auto& row : db_.Query("SELECT tag_id FROM article_tag WHERE article_id = " +
                                     std::to_string(article) + " ORDER BY tag_id")) {
      ids.push_back(row[0]);
    }
    return ids;
  }
  // Tests index this row by position: 0 is the URL, 1 the title. NULL reads as "<null>" and a
  // boolean as "t" or "f". A missing article gives an empty vector, on which at() throws.
  std::vector<std::string> ArticleRow(std::uint64_t id) {
    const auto rows = db_.Query(
        "SELECT url, title, publish_time, text, preview_text, is_active, image, meta_keywords, "
        "meta_desc FROM article WHERE id = " +
        std::to_string(id));
    return rows.empty() ? std::vector<std::string>{} : rows[0];
  }
  int Count(const std::string& table) {
    return std::stoi(db_.Scalar("SELECT count(*) FROM " + table));
  }
};

// Mirrors the tags that SetUp inserts, in id order; the two have to change together, because the
// arrays are compared element by element.
json::value AllTagsJSON() {
  json::array tags;
  for (int n = 1; n <= 7; ++n) {
    tags.push_back(json::object{
        {"ID", n}, {"URL", "tag-" + std::to_string(n)}, {"Tag", "Тег " + std::to_string(n)}});
  }
  return tags;
}

TEST_F(ArticleAdminTest, TheAddPageOffersEveryTagAndAnEmptyForm) {
  const auto response = Get("/admin/article/add");
  ASSERT_EQ(response.status, 200);
  // The whole set of bindings is compared, so a key the page gains or loses fails the test too. A
  // new article starts with the format "markdown", while the stored one in the edit page test
  // below is shown as "html".
  auto expected = json::parse(R"({
    "errors": {},
    "form": {"ID": 0, "Title": "", "Image": "", "URL": "", "Text": "", "PreviewText": "",
             "MetaKeywords": "", "MetaDescription": "", "IsActive": false, "PublishTime": "",
             "Format": "markdown", "Tags": [], "ActiveTags": {}},
    "section": "article", "show_apply": false, "title": "Добавление статьи"})");
  expected.as_object()["tags"] = AllTagsJSON();
  EXPECT_EQ(Bindings(response), expected);
}

TEST_F(ArticleAdminTest, RefusedFormsShowTheirMessagesAndWriteNothing) {
  SeedArticle("taken");
  const std::string unlinkable =
      R"({"ArticleForm.URL": "URL не должен содержать «?», «#», «/», пробелы и управляющие )"
      R"(символы: ссылки на такой адрес не откроются"})";
  struct Case {
    std::string name;
    Fields fields;
    std::string errors;
  };
  const Case cases[] = {
      {"empty title", With(ValidForm(), "title", ""),
       R"({"ArticleForm.Title": "Поле «Название» обязательно для заполнения"})"},
      {"relative image", With(ValidForm(), "image", "images/cover.svg"),
       R"({"ArticleForm.Image": "Поле «Картинка» должно содержать URI"})"},
      {"empty image", With(ValidForm(), "image", ""),
       R"({"ArticleForm.Image": "Поле «Картинка» должно содержать URI"})"},
      {"URL of 256 characters", With(ValidForm(), "url", std::string(256, 'u')),
       R"({"ArticleForm.URL": "Поле «URL» должно содержать максимум 255 символов"})"},
      {"URL taken", With(ValidForm(), "url", "taken"),
       R"({"ArticleForm.URL": "Статья с данным URL уже существует"})"},
      {"empty text and long preview",
       With(With(ValidForm(), "text", ""), "preview_text", std::string(256, 'p')),
       R"({"ArticleForm.PreviewText": "Поле «Анонс» должно содержать максимум 255 символов",
           "ArticleForm.Text": "Поле «Текст» обязательно для заполнения"})"},
      {"no date", Without(ValidForm(), "publish_time"),
       R"({"ArticleForm.PublishTime": "Поле «Дата публикации» обязательно для заполнения"})"},
      // The database would cut the title at the NUL and refuse the text.
      {"NUL in the title and invalid UTF-8 in the text",
       With(With(ValidForm(), "title", std::string("Заголовок\0хвост", 25)), "text",
            "<p>\xFF\xFE</p>"),
       R"({"ArticleForm.Title": "Поле «Название» содержит недопустимые символы",
           "ArticleForm.Text": "Поле «Текст» содержит недопустимые символы"})"},
      {"a truncated sequence in a field without a display name",
       With(ValidForm(), "meta_keywords", "ключ\xD0"),
       R"({"ArticleForm.MetaKeywords": "Поле «Ключевые слова» содержит недопустимые символы"})"},
      // A date that reads as no day keeps the form, like any other slip.
      {"February 30", With(ValidForm(), "publish_time", "2020-02-30"),
       R"({"ArticleForm.PublishTime": "Дата публикации должна быть существующей датой в виде ГГГГ-ММ-ДД"})"},
      {"month 13", With(ValidForm(), "publish_time", "2023-13-01"),
       R"({"ArticleForm.PublishTime": "Дата публикации должна быть существующей датой в виде ГГГГ-ММ-ДД"})"},
      {"day first", With(ValidForm(), "publish_time", "06.05.2024"),
       R"({"ArticleForm.PublishTime": "Дата публикации должна быть существующей датой в виде ГГГГ-ММ-ДД"})"},
      // Links carry the address unencoded: each of these would lead elsewhere.
      {"a question mark in the URL", With(ValidForm(), "url", "what?now"), unlinkable},
      {"a hash in the URL", With(ValidForm(), "url", "part#two"), unlinkable},
      {"a slash in the URL", With(ValidForm(), "url", "2024/first"), unlinkable},
      {"a space in the URL", With(ValidForm(), "url", "two words"), unlinkable},
      {"a control character in the URL", With(ValidForm(), "url", "bell\a"), unlinkable},
      {"control characters in the title and the preview",
       With(With(ValidForm(), "title", "Заголовок\x1B[31m"), "preview_text", "Анонс\x7F"),
       R"({"ArticleForm.Title": "Поле «Название» содержит управляющие символы",
           "ArticleForm.PreviewText": "Поле «Анонс» содержит управляющие символы"})"},
  };
  for (const Case& c : cases) {
    const auto response = Post("/admin/article/add", WithTags(c.fields, {"6", "2"}));
    ASSERT_EQ(response.status, 200) << c.name;
    const auto bindings = Bindings(response);
    EXPECT_EQ(bindings.at("errors"), json::parse(c.errors)) << c.name;
    // The posted values come back, with the chosen tags marked.
    const auto& form = bindings.at("form");
    EXPECT_EQ(form.at("URL"), json::value(Posted(c.fields, "url"))) << c.name;
    EXPECT_EQ(form.at("Title"), json::value(Posted(c.fields, "title"))) << c.name;
    EXPECT_EQ(form.at("Tags"), json::parse(R"(["6", "2"])")) << c.name;
    EXPECT_EQ(form.at("ActiveTags"), json::parse(R"({"2": true, "6": true})")) << c.name;
    EXPECT_EQ(bindings.at("show_apply"), false) << c.name;
  }
  EXPECT_EQ(Count("article"), 1);
  EXPECT_EQ(Count("article_tag"), 0);
  EXPECT_THAT(LoggedMessages(), IsEmpty());
}

TEST_F(ArticleAdminTest, SavesTheArticleAndLinksItsTagsInPostedOrderInOneTransaction) {
  StatementLog log(db_);
  const auto response = Post("/admin/article/add", WithTags(ValidForm(), {"3", "1"}));
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.Header("Location"), "/admin");
  // The posted day is stored as midnight UTC, and the three optional texts that were posted empty
  // are stored as NULL.
  EXPECT_THAT(ArticleRow(1), ElementsAre("fresh-article", "Новая статья", "2024-05-06 00:00:00+00",
                                         "<p>Текст статьи</p>", "<null>", "t", "/images/cover.svg",
                                         "<null>", "<null>"));
  EXPECT_THAT(LinkedTags(1), ElementsAre("1", "3"));

  const auto statements = log.Since();
  std::vector<std::string> writes;
  for (const auto& s : statements) {
    if (s.text.starts_with("BEGIN") || s.text.starts_with("INSERT") || s.text == "COMMIT") {
      // Position 12 is just after "INSERT INTO ", so the next space ends the table name. In a
      // BEGIN it falls inside the second word, which leaves "BEGIN ISOLATION". COMMIT is shorter
      // than 12, so find returns npos and the text stays whole.
      writes.push_back(s.text.substr(0, s.text.find(' ', 12)));
    }
  }
  // The article has to be inserted before its links, which need the id it is given.
  EXPECT_THAT(writes, ElementsAre("BEGIN ISOLATION", "INSERT INTO article",
                                  "INSERT INTO article_tag", "COMMIT"))
      << Texts(statements);
  for (const auto& s : statements) {
    if (s.text.starts_with("INSERT INTO article_tag")) {
      // One statement carries both links as pairs of article and tag: (1, 3) and then (1, 1). This
      // keeps the posted order, which the sorted LinkedTags cannot show.
      EXPECT_EQ(s.parameters, "$1 = '1', $2 = '3', $3 = '1', $4 = '1'") << s.text;
    }
  }

  // Every optional text filled, unpublished, no tag: no link statement at all.
  const auto full = Post("/admin/article/add",
                         Without(With(With(With(ValidForm("second"), "preview_text", "Анонс"),
                                           "meta_keywords", "a, b"),
                                      "meta_description", "Описание"),
                                 "is_active"));
  EXPECT_EQ(full.status, 302);
  EXPECT_THAT(ArticleRow(2),
              ElementsAre("second", "Новая статья", "2024-05-06 00:00:00+00", "<p>Текст статьи</p>",
                          "Анонс", "f", "/images/cover.svg", "a, b", "Описание"));
  // Since() hands out what came after its previous call, so the link insert of the first article
  // is not seen here.
  EXPECT_THAT(Texts(log.Since()), ::testing::Not(HasSubstr("article_tag")));
}

TEST_F(ArticleAdminTest, ABadTagIdIsAnInternalErrorAndWritesNothing) {
  struct Case {
    std::string name;
    Fields fields;
  };
  const Case cases[] = {
      {"tag not a number", WithTags(ValidForm(), {"2", "abc"})},
      {"negative tag", WithTags(ValidForm(), {"-1"})},
      // The second link of the same tag fails: the article goes with it.
      {"tag twice", WithTags(ValidForm(), {"4", "4"})},
  };
  for (const Case& c : cases) {
    const auto response = Post("/admin/article/add", c.fields);
    EXPECT_EQ(response.status, 500) << c.name;
    EXPECT_EQ(Bindings(response).at("code"), 500) << c.name;
  }
  EXPECT_EQ(Count("article"), 0);
  EXPECT_EQ(Count("article_tag"), 0);
  EXPECT_EQ(AwaitLoggedMessages(std::size(cases)).size(), std::size(cases)) << Logs();
}

TEST_F(ArticleAdminTest, TheEditPageShowsTheStoredArticleWithItsTagsMarked) {
  const auto id = SeedArticle("stored", "Сохранённая", "2023-11-30", false);
  Link(id, {5, 7});
  const auto response = Get("/admin/article/edit/" + std::to_string(id));
  ASSERT_EQ(response.status, 200);
  // The links stored in the database appear in ActiveTags, while Tags, which returns the posted
  // ids on a refused form, stays empty. The stored time of 10:00 is cut down to the day, the form
  // in which the page posts it back.
  auto expected = json::parse(R"({
    "errors": {},
    "form": {"ID": 1, "Title": "Сохранённая", "Image": "/images/old.svg", "URL": "stored",
             "Text": "<p>Старый текст</p>", "PreviewText": "", "MetaKeywords": "",
             "MetaDescription": "", "IsActive": false, "PublishTime": "2023-11-30",
             "Format": "html", "Tags": [], "ActiveTags": {"5": true, "7": true}},
    "section": "article", "show_apply": true, "title": "Редактирование статьи"})");
  expected.as_object()["tags"] = AllTagsJSON();
  EXPECT_EQ(Bindings(response), expected);
}

TEST_F(ArticleAdminTest, EditAddsAndRemovesOnlyTheChangedLinksAfterTheUpdate) {
  const auto id = SeedArticle("linked");
  Link(id, {5, 7});
  StatementLog log(db_);
  const auto response = Post("/admin/article/edit/1", WithTags(ValidForm("linked"), {"3", "5"}));
  EXPECT_EQ(response.status, 302);
  EXPECT_THAT(LinkedTags(id), ElementsAre("3", "5"));

  const auto statements = log.Since();
  std::vector<std::string> transaction;
  bool inside = false;
  for (const auto& s : statements) {
    if (s.text.starts_with("BEGIN")) inside = true;
    if (inside) {
      transaction.push_back(s.text.substr(0, s.text.find(' ', 7)) + " [" + s.parameters + "]");
    }
    if (s.text == "COMMIT") inside = false;
  }
  ASSERT_EQ(transaction.size(), 6u) << Texts(statements);
  EXPECT_THAT(transaction[1], ::testing::StartsWith("UPDATE article"));
  EXPECT_EQ(transaction[2], "INSERT INTO [$1 = '1', $2 = '3']");
  EXPECT_THAT(transaction[3], ::testing::StartsWith("DELETE FROM"));
  EXPECT_THAT(transaction[3], HasSubstr("$1 = '1', $2 = '7'"));
  // The cache notice ends the transaction: the instances hear it on COMMIT.
  EXPECT_THAT(transaction[4], ::testing::StartsWith("SELECT pg_notify("));
  EXPECT_THAT(transaction[4], HasSubstr("velmora_cache"));
  EXPECT_THAT(transaction[5], ::testing::StartsWith("COMMIT"));

  // No tag posted: every link goes, and nothing is inserted.
  EXPECT_EQ(Post("/admin/article/edit/1", ValidForm("linked")).status, 302);
  EXPECT_THAT(LinkedTags(id), IsEmpty());
  EXPECT_THAT(Texts(log.Since()), ::testing::Not(HasSubstr("INSERT")));
}

TEST_F(ArticleAdminTest, TheActionChoosesBetweenTheListAndTheEditPageAgain) {
  SeedArticle("acting");
  struct Case {
    std::string target;
    std::optional<std::string> action;
    bool back_to_list;
  };
  // Just the value "apply" leads back to the edit page; a missing, empty or different action leads
  // to the list. The action may stand in the query string as well as in the form.
  const Case cases[] = {
      {"/admin/article/edit/1", std::nullopt, true},
      {"/admin/article/edit/1", "", true},
      {"/admin/article/edit/1", "save", true},
      {"/admin/article/edit/1", "apply", false},
      {"/admin/article/edit/1?action=apply", std::nullopt, false},
      {"/admin/article/edit/1?action=save", std::nullopt, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new title for each round, so the check of the stored row proves that this very request
    // wrote it and not an earlier one.
    const std::string title = "Заголовок " + std::to_string(++n);
    Fields fields = With(ValidForm("acting"), "title", title);
    if (c.action) fields.emplace_back("action", *c.action);
    const auto response = Post(c.target, WithTags(fields, {"2"}));
    EXPECT_EQ(ArticleRow(1).at(1), title) << c.target << " " << c.action.value_or("(none)");
    if (c.back_to_list) {
      EXPECT_EQ(response.status, 302) << c.target << " " << c.action.value_or("(none)");
      EXPECT_EQ(response.Header("Location"), "/admin");
      continue;
    }
    ASSERT_EQ(response.status, 200) << c.target;
    const auto bindings = Bindings(response);
    EXPECT_EQ(bindings.at("show_apply"), true);
    EXPECT_EQ(bindings.at("errors"), json::object());
    // The page shown after "apply" must carry what was just saved, not what was stored before.
    EXPECT_EQ(bindings.at("form").at("Title"), json::value(title));
    EXPECT_EQ(bindings.at("form").at("ID"), 1);
    EXPECT_EQ(bindings.at("form").at("ActiveTags"), json::parse(R"({"2": true})"));
  }
}

TEST_F(ArticleAdminTest, AnArticleKeepsItsOwnURLButCannotTakeAnothers) {
  SeedArticle("mine", "Моя");
  SeedArticle("theirs", "Чужая");
  // The check for a taken URL has to leave out the article being edited, or no article could be
  // saved without moving it. This edit also stores the title that the last check of the test
  // expects.
  EXPECT_EQ(Post("/admin/article/edit/1", ValidForm("mine")).status, 302);

  const auto refused = Post("/admin/article/edit/1", With(ValidForm("theirs"), "title", "Другая"));
  ASSERT_EQ(refused.status, 200);
  EXPECT_EQ(Bindings(refused).at("errors"),
            json::parse(R"({"ArticleForm.URL": "Статья с данным URL уже существует"})"));
  EXPECT_EQ(ArticleRow(1).at(0), "mine");
  // Still the title from the first edit: the refused form wrote neither its URL nor its other
  // fields.
  EXPECT_EQ(ArticleRow(1).at(1), "Новая статья");
}

TEST_F(ArticleAdminTest, RouteIdsThatNameNoArticle) {
  SeedArticle("only");
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string logged;  // empty: nothing logged
  };
  const Case cases[] = {
      {"GET", "/admin/article/edit/999", 404, ""},
      {"POST", "/admin/article/edit/999", 404, ""},
      {"GET", "/admin/article/edit/0", 404, ""},
      {"GET", "/admin/article/edit/abc", 404, ""},
      {"GET", "/admin/article/edit/-1", 500, "value must be positive"},
      {"GET", "/admin/article/delete/999", 500, "no rows"},
      {"POST", "/admin/article/delete/999", 500, "no rows"},
      {"GET", "/admin/article/delete/-1", 500, "value must be positive"},
  };
  for (const Case& c : cases) {
    const std::size_t logged_before = LoggedMessages().size();
    const auto response = Send(c.method, c.target);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(Bindings(response).at("code"), c.status) << c.target;
    const auto messages =
        c.logged.empty() ? LoggedMessages() : AwaitLoggedMessages(logged_before + 1);
    if (c.logged.empty()) {
      EXPECT_EQ(messages.size(), logged_before) << c.target;
    } else {
      ASSERT_EQ(messages.size(), logged_before + 1) << c.target;
      EXPECT_THAT(messages.back(), HasSubstr(c.logged)) << c.target;
    }
  }
  EXPECT_EQ(Count("article"), 1);
}

TEST_F(ArticleAdminTest, EditByOtherMethodsShowsThePageWithoutAForm) {
  SeedArticle("other");
  for (const std::string method : {"PUT", "PATCH", "DELETE"}) {
    const auto response = Send(method, "/admin/article/edit/1");
    ASSERT_EQ(response.status, 200) << method;
    const auto bindings = Bindings(response);
    // The key is missing altogether, which is not the same as the empty form of the add page.
    EXPECT_FALSE(bindings.as_object().contains("form")) << method;
    EXPECT_EQ(bindings.at("show_apply"), true);
  }
}

TEST_F(ArticleAdminTest, ABadTagIdOnEditEndsTheRequestUnloggedAndWritesNothing) {
  const auto id = SeedArticle("steady", "Прежний");
  Link(id, {1});
  const auto response =
      Post("/admin/article/edit/1", WithTags(With(ValidForm("steady"), "title", "Новый"), {"x"}));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(ArticleRow(id).at(1), "Прежний");
  EXPECT_THAT(LinkedTags(id), ElementsAre("1"));
  // On the add page a tag id that is no number leaves a log message; here the same 500 comes
  // without one.
  EXPECT_THAT(LoggedMessages(), IsEmpty());
}

TEST_F(ArticleAdminTest, EditingDropsTheCachedPageUnderTheOldURL) {
  SeedArticle("old-address", "Кешированная");
  ASSERT_EQ(Get("/article/old-address").status, 200);
  // The page now comes from the cache: a change behind the server's back
  // does not show.
  db_.Exec("UPDATE article SET title = 'Изменена в базе' WHERE id = 1");
  ASSERT_EQ(Bindings(Get("/article/old-address")).at("article").at("Title"),
            json::value("Кешированная"));

  // The edit moves the article, so the page to drop is the one under the URL it had before.
  ASSERT_EQ(Post("/admin/article/edit/1", ValidForm("new-address")).status, 302);
  // A page left in the cache would still answer 200 here.
  EXPECT_EQ(Get("/article/old-address").status, 404);
  const auto moved = Get("/article/new-address");
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(Bindings(moved).at("article").at("Title"), json::value("Новая статья"));
}

TEST_F(ArticleAdminTest, DeleteAsksFirstThenRemovesLinksArticleAndCachedPage) {
  const auto id = SeedArticle("doomed", "Обречённая");
  Link(id, {2, 4});
  const auto question = Get("/admin/article/delete/1");
  ASSERT_EQ(question.status, 200);
  EXPECT_EQ(Bindings(question), json::parse(R"({"article": "Обречённая", "section": "article"})"));
  // This request also puts the page into the cache, so the 404 at the end shows that the delete
  // drops it.
  ASSERT_EQ(Get("/article/doomed").status, 200);
  EXPECT_EQ(Count("article"), 1) << "showing the question deletes nothing";

  StatementLog log(db_);
  const auto response = Post("/admin/article/delete/1", {});
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.Header("Location"), "/admin");
  EXPECT_EQ(Count("article"), 0);
  EXPECT_EQ(Count("article_tag"), 0);
  EXPECT_EQ(Count("tag"), 7);
  const std::string texts = Texts(log.Since());
  // The links go before the article they point to. The second pattern needs its " WHERE", because
  // "DELETE FROM article" alone would also match the statement for article_tag. If the link
  // statement were missing, find would return npos and the comparison would fail.
  EXPECT_LT(texts.find("DELETE FROM article_tag"), texts.find("DELETE FROM article WHERE"))
      << texts;
  EXPECT_EQ(Get("/article/doomed").status, 404);
}

TEST_F(ArticleAdminTest, TheListShowsEveryArticleNewestFirst) {
  // Seeded so that the order of ids differs from the order of dates; a list sorted by id would
  // fail.
  SeedArticle("middle", "Средняя", "2024-02-10");
  SeedArticle("draft", "Черновик", "2024-06-01", false);
  SeedArticle("oldest", "Старая", "2023-01-15");
  const auto response = Get("/admin");
  ASSERT_EQ(response.status, 200);
  const auto bindings = Bindings(response);
  EXPECT_EQ(bindings.at("section"), "article");
  std::vector<std::string> shown;
  for (const auto& article : bindings.at("articles").as_array()) {
    // Builds one string per article, so a single comparison covers order, date format and state.
    // Drafts are listed here too, marked by the test itself.
    shown.push_back(std::string(article.at("URL").as_string()) + " " +
                    std::string(article.at("PublishTime").as_string()) +
                    (article.at("IsActive").as_bool() ? "" : " (draft)"));
  }
  EXPECT_THAT(shown, ElementsAre("draft 1 июня 2024 (draft)", "middle 10 февраля 2024",
                                 "oldest 15 января 2023"));
}

// A deployment's own list template may show any field of the view record,
// so every article comes with all of them; a NULL text shows as empty.
TEST_F(ArticleAdminTest, TheListBindsWholeArticles) {
  db_.Exec(
      "INSERT INTO article (url, title, publish_time, text, preview_text, is_active, image, "
      "meta_keywords, meta_desc) VALUES "
      "('full', 'Полная', '2024-04-02 10:00:00+00', '<p>Весь текст</p>', 'Анонс', true, "
      "'/images/full.svg', 'ключи, слова', 'Описание статьи'), "
      "('bare', 'Пустая', '2024-01-07 10:00:00+00', 'Только текст', NULL, false, NULL, NULL, "
      "NULL)");
  const auto response = Get("/admin");
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(Bindings(response).at("articles"), json::parse(R"([
    {"ID": 1, "URL": "full", "Title": "Полная", "PublishTime": "2 апреля 2024",
     "Text": "<p>Весь текст</p>", "Image": "/images/full.svg", "MetaKeywords": "ключи, слова",
     "MetaDescription": "Описание статьи", "IsActive": true},
    {"ID": 2, "URL": "bare", "Title": "Пустая", "PublishTime": "7 января 2024",
     "Text": "Только текст", "Image": "", "MetaKeywords": "", "MetaDescription": "",
     "IsActive": false}
  ])"));
}

}  // namespace
}  // namespace admin_e2e
