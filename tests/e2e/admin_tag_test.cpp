// The tag pages of the administration against the real binary and database:
// the list, adding, renaming with its URL check, deleting a used tag, and the
// cached tag page that an edit or a deletion drops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/admin_fixture.h"

namespace admin_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace json = boost::json;

class TagAdminTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    db_.Exec(
        "INSERT INTO tag (tag, url) VALUES ('Базы данных', 'databases'), ('Сети', 'networks')");
    StartServer();
    SignIn();
  }

  std::vector<std::string> Tags() {
    std::vector<std::string> tags;
    for (const auto& row : db_.Query("SELECT id, tag, url FROM tag ORDER BY id")) {
      tags.push_back(row[0] + " " + row[1] + " " + row[2]);
    }
    return tags;
  }

  // A published article carrying tag 1, so the tag page has something to show.
  void TagAnArticle() {
    db_.Exec(
        "INSERT INTO article (url, title, publish_time, text, is_active) VALUES "
        "('indexes', 'Индексы', '2024-04-01 08:00:00+00', '<p>…</p>', true);"
        "INSERT INTO article_tag VALUES (1, 1)");
  }
};

TEST_F(TagAdminTest, TheListShowsEveryTag) {
  const auto response = Get("/admin/tag");
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(Bindings(response), json::parse(R"({"section": "tag", "tags": [
      {"ID": 1, "URL": "databases", "Tag": "Базы данных"},
      {"ID": 2, "URL": "networks", "Tag": "Сети"}]})"));
}

TEST_F(TagAdminTest, AddShowsAnEmptyFormThenStoresTheTag) {
  const auto page = Get("/admin/tag/add");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(Bindings(page), json::parse(R"({"errors": {}, "form": {"ID": 0, "Tag": "", "URL": ""},
      "section": "tag", "title": "Добавление тега"})"));

  const auto added = Post("/admin/tag/add", {{"tag", "Безопасность"}, {"url", "security"}});
  EXPECT_EQ(added.status, 302);
  EXPECT_EQ(added.Header("Location"), "/admin/tag");
  EXPECT_THAT(Tags(),
              ElementsAre("1 Базы данных databases", "2 Сети networks", "3 Безопасность security"));
}

TEST_F(TagAdminTest, RefusedTagsShowTheirMessagesAndWriteNothing) {
  const std::string unlinkable =
      R"({"TagForm.URL": "URL не должен содержать «?», «#», «/», пробелы и управляющие )"
      R"(символы: ссылки на такой адрес не откроются"})";
  struct Case {
    std::string target;
    Fields fields;
    std::string errors;
  };
  const Case cases[] = {
      {"/admin/tag/add",
       {{"tag", ""}, {"url", "fresh"}},
       R"({"TagForm.Tag": "Поле «Тег» обязательно для заполнения"})"},
      {"/admin/tag/add",
       {{"tag", "Новый"}, {"url", "networks"}},
       R"({"TagForm.URL": "Тег с данным URL уже существует"})"},
      {"/admin/tag/add",
       {{"tag", std::string(256, 't')}, {"url", ""}},
       R"({"TagForm.Tag": "Поле «Тег» должно содержать максимум 255 символов",
           "TagForm.URL": "Поле «URL» обязательно для заполнения"})"},
      {"/admin/tag/edit/1",
       {{"tag", "Базы"}, {"url", "networks"}},
       R"({"TagForm.URL": "Тег с данным URL уже существует"})"},
      {"/admin/tag/edit/1",
       {{"tag", ""}},
       R"({"TagForm.Tag": "Поле «Тег» обязательно для заполнения"})"},
      // The database driver would cut the name at the NUL and store "".
      {"/admin/tag/add",
       {{"tag", std::string("\0hidden", 7)}, {"url", "fresh"}},
       R"({"TagForm.Tag": "Поле «Тег» содержит недопустимые символы"})"},
      {"/admin/tag/edit/2",
       {{"tag", "Сети"}, {"url", "net\xC0\xAF"}},
       R"({"TagForm.URL": "Поле «URL» содержит недопустимые символы"})"},
      {"/admin/tag/add", {{"tag", "Вопросы"}, {"url", "why?"}}, unlinkable},
      {"/admin/tag/add", {{"tag", "Пути"}, {"url", "a/b"}}, unlinkable},
      {"/admin/tag/edit/2", {{"tag", "Сети"}, {"url", "local networks"}}, unlinkable},
  };
  for (const Case& c : cases) {
    const auto response = Post(c.target, c.fields);
    ASSERT_EQ(response.status, 200) << c.target << " " << c.errors;
    const auto bindings = Bindings(response);
    EXPECT_EQ(bindings.at("errors"), json::parse(c.errors)) << c.target;
    EXPECT_EQ(bindings.at("form").at("Tag"), json::value(c.fields[0].second)) << c.target;
  }
  EXPECT_THAT(Tags(), ElementsAre("1 Базы данных databases", "2 Сети networks"));
  EXPECT_THAT(LoggedMessages(), IsEmpty());
}

TEST_F(TagAdminTest, EditRenamesUnderItsOwnURLAndKeepsWhatTheBodyLacks) {
  const auto page = Get("/admin/tag/edit/1");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(Bindings(page), json::parse(R"({"errors": {},
      "form": {"ID": 1, "Tag": "Базы данных", "URL": "databases"},
      "section": "tag", "title": "Редактирование тега"})"));

  EXPECT_EQ(Post("/admin/tag/edit/1", {{"tag", "СУБД"}, {"url", "databases"}}).status, 302);
  EXPECT_THAT(Tags(), ElementsAre("1 СУБД databases", "2 Сети networks"));
  // No "tag" key: the stored name stays, the new URL is taken.
  const auto moved = Post("/admin/tag/edit/1", {{"url", "dbms"}});
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.Header("Location"), "/admin/tag");
  EXPECT_THAT(Tags(), ElementsAre("1 СУБД dbms", "2 Сети networks"));
}

TEST_F(TagAdminTest, DeletingAUsedTagAsksWithTheWarningAndStillDeletes) {
  TagAnArticle();
  const auto used = Get("/admin/tag/delete/1");
  ASSERT_EQ(used.status, 200);
  EXPECT_EQ(Bindings(used),
            json::parse(R"({"section": "tag", "tag": "Базы данных", "used": true})"));
  EXPECT_EQ(Bindings(Get("/admin/tag/delete/2")).at("used"), false);

  const auto deleted = Post("/admin/tag/delete/1", {});
  EXPECT_EQ(deleted.status, 302);
  EXPECT_EQ(deleted.Header("Location"), "/admin/tag");
  EXPECT_THAT(Tags(), ElementsAre("2 Сети networks"));
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM article"), "1") << "the article stays";
}

TEST_F(TagAdminTest, AMissingTagIsAnInternalErrorWithALogLine) {
  struct Case {
    std::string method;
    std::string target;
    std::string logged;
  };
  const Case cases[] = {
      {"GET", "/admin/tag/edit/99", "no rows"},
      {"POST", "/admin/tag/edit/99", "no rows"},
      {"GET", "/admin/tag/delete/99", "no rows"},
      {"POST", "/admin/tag/delete/99", "no rows"},
      {"GET", "/admin/tag/edit/-4", "value must be positive"},
  };
  for (const Case& c : cases) {
    const std::size_t before = LoggedMessages().size();
    const auto response = Send(c.method, c.target);
    EXPECT_EQ(response.status, 500) << c.method << " " << c.target;
    EXPECT_EQ(Bindings(response).at("code"), 500) << c.target;
    const auto messages = AwaitLoggedMessages(before + 1);
    ASSERT_EQ(messages.size(), before + 1) << c.target;
    EXPECT_THAT(messages.back(), HasSubstr(c.logged)) << c.target;
  }
  EXPECT_EQ(Get("/admin/tag/edit/x").status, 404);
  EXPECT_THAT(Tags(), ElementsAre("1 Базы данных databases", "2 Сети networks"));
}

TEST_F(TagAdminTest, EditAndDeleteDropTheCachedTagPage) {
  TagAnArticle();
  ASSERT_EQ(Get("/tag/databases").status, 200);
  // Served from the cache from now on: a change behind the server's back
  // does not show.
  db_.Exec("UPDATE tag SET tag = 'Изменён в базе' WHERE id = 1");
  ASSERT_EQ(Bindings(Get("/tag/databases")).at("pageTitle"), json::value("Тег<br>Базы данных"));

  ASSERT_EQ(Post("/admin/tag/edit/1", {{"tag", "СУБД"}, {"url", "dbms"}}).status, 302);
  EXPECT_EQ(Get("/tag/databases").status, 404);
  EXPECT_EQ(Get("/tag/dbms").status, 200);

  ASSERT_EQ(Post("/admin/tag/delete/1", {}).status, 302);
  EXPECT_EQ(Get("/tag/dbms").status, 404);
}

TEST_F(TagAdminTest, AddingATagDropsNoCachedPage) {
  TagAnArticle();
  ASSERT_EQ(Get("/tag/databases").status, 200);
  db_.Exec("UPDATE tag SET tag = 'Изменён в базе' WHERE id = 1");
  ASSERT_EQ(Post("/admin/tag/add", {{"tag", "Ещё"}, {"url", "more"}}).status, 302);
  EXPECT_EQ(Bindings(Get("/tag/databases")).at("pageTitle"), json::value("Тег<br>Базы данных"));
}

}  // namespace
}  // namespace admin_e2e
