// The repository's own administration templates behind the real server: every
// page renders, shows the messages a refusal carries, and escapes what the
// author typed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/admin_fixture.h"

namespace admin_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class AdminPagesTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    db_.Exec(
        "INSERT INTO tag (tag, url) VALUES ('Базы данных', 'databases');"
        "INSERT INTO article (url, title, publish_time, text, is_active, image) VALUES "
        "('first', 'Первая <b>статья</b>', '2024-04-01 08:00:00+00', '<p>Текст</p>', true, "
        "'/images/cover.svg');"
        "INSERT INTO article_tag VALUES (1, 1);"
        "INSERT INTO page (url, title, text, is_active) VALUES ('about', 'Обо <b>мне</b>', "
        "'<p>Текст</p>', false)");
    StartServer({}, /*real_templates=*/true);
    SignIn();
  }
};

TEST_F(AdminPagesTest, EveryPageRenders) {
  struct Case {
    std::string target;
    std::string shows;
  };
  const Case cases[] = {
      {"/admin", "/admin/article/edit/1"},
      {"/admin/article/add", "Добавление статьи"},
      {"/admin/article/edit/1", "Редактирование статьи"},
      {"/admin/article/delete/1", "Первая &lt;b&gt;статья&lt;/b&gt;"},
      {"/admin/tag", "Базы данных"},
      {"/admin/tag/add", "Добавление тега"},
      {"/admin/tag/edit/1", "Редактирование тега"},
      {"/admin/tag/delete/1", "Этот тег используется"},
      {"/admin/user/change-password", "Изменение пароля"},
      {"/admin/login", "Вход для автора"},
      {"/admin/page", "/admin/page/edit/1"},
      {"/admin/page/add", "Добавление страницы"},
      {"/admin/page/edit/1", "Редактирование страницы"},
      {"/admin/page/delete/1", "Обо &lt;b&gt;мне&lt;/b&gt;"},
  };
  for (const Case& c : cases) {
    const auto response = Get(c.target);
    EXPECT_EQ(response.status, 200) << c.target;
    EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8") << c.target;
    EXPECT_THAT(response.body, HasSubstr(c.shows)) << c.target;
    EXPECT_THAT(response.body, Not(HasSubstr("<b>статья"))) << c.target;
    EXPECT_THAT(response.body, Not(HasSubstr("<b>мне"))) << c.target;
  }
  EXPECT_EQ(LoggedMessages(), std::vector<std::string>{});
}

TEST_F(AdminPagesTest, RefusalsShowTheirMessages) {
  struct Case {
    std::string target;
    Fields fields;
    std::string shows;
  };
  const Case cases[] = {
      {"/admin/article/add",
       {{"title", ""},
        {"url", "first"},
        {"image", "cover.svg"},
        {"text", "x"},
        {"publish_time", "2024-01-01"},
        {"tag", "1"}},
       "Статья с данным URL уже существует"},
      {"/admin/article/add", {{"title", ""}}, "Поле «Название» обязательно для заполнения"},
      {"/admin/article/edit/1",
       {{"title", "Новая"}, {"image", "cover.svg"}},
       "Поле «Картинка» должно содержать URI"},
      {"/admin/tag/add",
       {{"tag", "Другой"}, {"url", "databases"}},
       "Тег с данным URL уже существует"},
      {"/admin/tag/edit/1", {{"tag", ""}}, "Поле «Тег» обязательно для заполнения"},
      {"/admin/page/add",
       {{"title", "Новая"}, {"url", "admin"}, {"text", "x"}},
       "Адрес «admin» занят самим сайтом"},
      {"/admin/user/change-password",
       {{"old_password", "no"}, {"new_password", "long enough"}},
       "Неверный старый пароль"},
  };
  for (const Case& c : cases) {
    const auto response = Post(c.target, c.fields);
    EXPECT_EQ(response.status, 200) << c.target;
    EXPECT_THAT(response.body, HasSubstr(c.shows)) << c.target;
    EXPECT_THAT(response.body, HasSubstr("field__error")) << c.target;
  }
  // A refused image address shows no broken cover, a stored one its picture.
  EXPECT_THAT(Post("/admin/article/edit/1", {{"image", "cover.svg"}}).body,
              Not(HasSubstr("cover-preview")));
  EXPECT_THAT(Get("/admin/article/edit/1").body,
              HasSubstr(R"(class="cover-preview" src="/images/cover.svg")"));
  // The refused article keeps its chosen tag ticked.
  const auto refused = Post("/admin/article/add", {{"title", ""}, {"tag", "1"}});
  EXPECT_THAT(refused.body, HasSubstr(R"(name="tag" value="1" checked="checked")"));

  const auto login =
      testing_support::PostForm(Port(), "/admin/login", {{"username", "x"}, {"password", "y"}});
  EXPECT_EQ(login.status, 200);
  EXPECT_THAT(login.body, HasSubstr("Неверное имя пользователя или пароль"));
}

// Covers both error pages: an unknown article id answers 404 and an unknown tag id answers 500.
TEST_F(AdminPagesTest, ErrorPagesUseTheSiteTemplates) {
  const auto missing = Get("/admin/article/edit/99");
  EXPECT_EQ(missing.status, 404);
  EXPECT_THAT(missing.body, HasSubstr("Страница не найдена"));
  const auto failed = Get("/admin/tag/edit/99");
  EXPECT_EQ(failed.status, 500);
  EXPECT_THAT(failed.body, HasSubstr("Внутренняя ошибка"));
}

}  // namespace
}  // namespace admin_e2e
