#include "internal/i18n/validation.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

namespace forms {

using Rules = std::pair<std::string_view, std::string_view>;

struct ArticleForm {
  std::string Title;
  std::string Image;
  std::string URL;
  std::string Text;
  std::string PublishTime;
  static constexpr std::array<Rules, 5> kRules{{{"Title", "required,max=255"},
                                                {"Image", "uri,max=255"},
                                                {"URL", "required,max=255"},
                                                {"Text", "required"},
                                                {"PublishTime", "required"}}};
};
BOOST_DESCRIBE_STRUCT(ArticleForm, (), (Title, Image, URL, Text, PublishTime))

struct ChangePasswordForm {
  std::string OldPassword;
  std::string NewPassword;
  static constexpr std::array<Rules, 2> kRules{
      {{"OldPassword", "required"}, {"NewPassword", "required"}}};
};
BOOST_DESCRIBE_STRUCT(ChangePasswordForm, (), (OldPassword, NewPassword))

// A field spelt in lower case shows that messages start with a capital.
struct SearchForm {
  std::string query;
  static constexpr std::array<Rules, 1> kRules{{{"query", "required"}}};
};
BOOST_DESCRIBE_STRUCT(SearchForm, (), (query))

}  // namespace forms

namespace i18n_helpers {
namespace {

forms::ArticleForm FilledArticle() {
  return {.Title = "Заголовок",
          .Image = "/img/a.png",
          .URL = "zagolovok",
          .Text = "Текст статьи",
          .PublishTime = "2024-05-01"};
}

template <class Form>
std::map<std::string, std::string> Errors(const Form& form) {
  validator::Validator v;
  const auto translator = GetDefaultTranslator(v);
  EXPECT_TRUE(translator) << translator.error().Message();
  return FormatValidateErrors(v.Validate(form), *translator);
}

TEST(FieldDisplayNameTest, TableAndFallback) {
  EXPECT_EQ(FieldDisplayName("Tag"), "Тег");
  EXPECT_EQ(FieldDisplayName("Title"), "Название");
  EXPECT_EQ(FieldDisplayName("Image"), "Картинка");
  EXPECT_EQ(FieldDisplayName("PublishTime"), "Дата публикации");
  EXPECT_EQ(FieldDisplayName("Text"), "Текст");
  EXPECT_EQ(FieldDisplayName("URL"), "URL");
  EXPECT_EQ(FieldDisplayName("title"), "title");
}

TEST(FormatValidateErrorsTest, ValidFormGivesAnEmptyMap) {
  EXPECT_TRUE(Errors(FilledArticle()).empty());
}

TEST(FormatValidateErrorsTest, ArticleMessages) {
  auto form = FilledArticle();
  form.Title.clear();
  form.URL = std::string(256, 'u');
  form.Image = "img/a.png";
  form.PublishTime.clear();
  EXPECT_EQ(Errors(form), (std::map<std::string, std::string>{
                              {"ArticleForm.Title", "Название обязательное поле"},
                              {"ArticleForm.Image", "Картинка должен быть URI"},
                              {"ArticleForm.URL", "URL должен содержать максимум 255 символов"},
                              {"ArticleForm.PublishTime", "Дата публикации обязательное поле"},
                          }));
}

TEST(FormatValidateErrorsTest, OtherFormsAndCapitals) {
  EXPECT_EQ(Errors(forms::ChangePasswordForm{.OldPassword = "", .NewPassword = "new"}),
            (std::map<std::string, std::string>{
                {"ChangePasswordForm.OldPassword", "OldPassword обязательное поле"}}));
  EXPECT_EQ(Errors(forms::SearchForm{}),
            (std::map<std::string, std::string>{{"SearchForm.query", "Query обязательное поле"}}));
}

TEST(GetDefaultTranslatorTest, IsRussianAndRefusesASecondRegistration) {
  validator::Validator v;
  const auto translator = GetDefaultTranslator(v);
  ASSERT_TRUE(translator);
  EXPECT_EQ(translator->LocaleName(), "ru");
  // The messages are already on this validator.
  EXPECT_FALSE(GetDefaultTranslator(v));
}

}  // namespace
}  // namespace i18n_helpers
