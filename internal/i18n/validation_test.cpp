#include "internal/i18n/validation.h"

#include "internal/models/forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>

namespace forms {

using Rules = std::pair<std::string_view, std::string_view>;

struct ArticleForm {
  std::string Title;
  std::string Image;
  std::string URL;
  std::string Text;
  std::string PreviewText;
  std::string MetaKeywords;
  std::string PublishTime;
  static constexpr std::array<Rules, 7> kRules{{{"Title", "required,max=255"},
                                                {"Image", "uri,max=255"},
                                                {"URL", "required,max=255"},
                                                {"Text", "required"},
                                                {"PreviewText", "max=255"},
                                                {"MetaKeywords", "max=1"},
                                                {"PublishTime", "required"}}};
};
BOOST_DESCRIBE_STRUCT(ArticleForm, (),
                      (Title, Image, URL, Text, PreviewText, MetaKeywords, PublishTime))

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
          .PreviewText = "",
          .MetaKeywords = "",
          .PublishTime = "2024-05-01"};
}

const language::Lang kRu{"ru"};
const language::Lang kEn{"en"};

template <class Form>
std::map<std::string, std::string> Errors(const Form& form, const language::Lang& lang = kRu) {
  validator::Validator v;
  const auto translator = GetTranslator(v, lang);
  EXPECT_TRUE(translator) << translator.error().Message();
  return FormatValidateErrors(v.Validate(form), *translator);
}

TEST(FieldDisplayNameTest, TableAndFallback) {
  const struct {
    const language::Lang& lang;
    std::string_view field;
    std::string_view shown;
  } cases[] = {
      {kRu, "Tag", "Тег"},
      {kRu, "Title", "Название"},
      {kRu, "Image", "Картинка"},
      {kRu, "PublishTime", "Дата публикации"},
      {kRu, "Text", "Текст"},
      {kRu, "PreviewText", "Анонс"},
      {kRu, "MetaKeywords", "Ключевые слова"},
      {kRu, "OldPassword", "Текущий пароль"},
      {kRu, "URL", "URL"},
      {kRu, "title", "title"},
      {kEn, "Image", "Picture"},
      {kEn, "PreviewText", "Teaser"},
      {kEn, "MetaKeywords", "Keywords"},
      {kEn, "OldPassword", "Current password"},
      {kEn, "URL", "URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FieldDisplayName(c.lang, c.field), c.shown) << c.lang.code << " " << c.field;
  }
  EXPECT_EQ(FieldDisplayName("Image"), "Картинка") << "Russian without a language";
}

// Every field of the administration's forms that carries rules goes by a
// name of its table in each language, so no message shows a name from the
// code (URL is an abbreviation readers know).
template <class Form>
void ExpectNamed(const language::Lang& lang) {
  for (const auto& [field, rules] : Form::kRules) {
    if (field == "URL") continue;
    const auto& names = FieldNamesOf(lang);
    EXPECT_TRUE(std::ranges::any_of(names, [&](const auto& entry) { return entry.first == field; }))
        << lang.code << ": " << field;
  }
}

TEST(FieldDisplayNameTest, EveryFormFieldWithRulesHasANameInEachLanguage) {
  for (const auto& lang : {kRu, kEn}) {
    ExpectNamed<models::LoginForm>(lang);
    ExpectNamed<models::ChangePasswordForm>(lang);
    ExpectNamed<models::ArticleForm>(lang);
    ExpectNamed<models::TagForm>(lang);
  }
}

TEST(FormatValidateErrorsTest, ValidFormGivesAnEmptyMap) {
  EXPECT_TRUE(Errors(FilledArticle()).empty());
  EXPECT_TRUE(Errors(FilledArticle(), kEn).empty());
}

// The field's name stands apart from the verb, so the message agrees with
// feminine ("Картинка"), plural ("Ключевые слова") and masculine names alike.
TEST(FormatValidateErrorsTest, ArticleMessagesInBothLanguages) {
  auto form = FilledArticle();
  form.Title.clear();
  form.URL = std::string(256, 'u');
  form.Image = "img/a.png";
  form.PublishTime.clear();
  form.PreviewText = std::string(256, 'p');
  form.MetaKeywords = "ab";
  EXPECT_EQ(
      Errors(form),
      (std::map<std::string, std::string>{
          {"ArticleForm.Title", "Поле «Название» обязательно для заполнения"},
          {"ArticleForm.Image", "Поле «Картинка» должно содержать URI"},
          {"ArticleForm.URL", "Поле «URL» должно содержать максимум 255 символов"},
          {"ArticleForm.PreviewText", "Поле «Анонс» должно содержать максимум 255 символов"},
          {"ArticleForm.MetaKeywords", "Поле «Ключевые слова» должно содержать максимум 1 символ"},
          {"ArticleForm.PublishTime", "Поле «Дата публикации» обязательно для заполнения"},
      }));
  EXPECT_EQ(Errors(form, kEn),
            (std::map<std::string, std::string>{
                {"ArticleForm.Title", "Title is required"},
                {"ArticleForm.Image", "Picture must be a URI"},
                {"ArticleForm.URL", "URL must be at most 255 characters"},
                {"ArticleForm.PreviewText", "Teaser must be at most 255 characters"},
                {"ArticleForm.MetaKeywords", "Keywords must be at most 1 character"},
                {"ArticleForm.PublishTime", "Publication date is required"},
            }));
}

TEST(FormatValidateErrorsTest, OtherFormsAndCapitals) {
  EXPECT_EQ(
      Errors(forms::ChangePasswordForm{.OldPassword = "", .NewPassword = "new"}),
      (std::map<std::string, std::string>{
          {"ChangePasswordForm.OldPassword", "Поле «Текущий пароль» обязательно для заполнения"}}));
  EXPECT_EQ(Errors(forms::SearchForm{}, kEn),
            (std::map<std::string, std::string>{{"SearchForm.query", "Query is required"}}));
}

TEST(GetDefaultTranslatorTest, IsRussianAndRefusesASecondRegistration) {
  validator::Validator v;
  const auto translator = GetDefaultTranslator(v);
  ASSERT_TRUE(translator);
  EXPECT_EQ(translator->LocaleName(), "ru");
  // The messages are already on this validator.
  EXPECT_FALSE(GetDefaultTranslator(v));
}

TEST(GetTranslatorTest, SpeaksTheLanguageAskedForAndRussianForAnyOther) {
  const struct {
    std::string code;
    std::string locale;
  } cases[] = {{"en", "en"}, {"ru", "ru"}, {"de", "ru"}, {"", "ru"}};
  for (const auto& c : cases) {
    validator::Validator v;
    const auto translator = GetTranslator(v, language::Lang{c.code});
    ASSERT_TRUE(translator) << c.code;
    EXPECT_EQ(translator->LocaleName(), c.locale) << c.code;
  }
}

// A rule with a message in one language only, a field named in one table
// only, or a plural form the locale never picks would show the author a
// failure text or a code name in the other language.
TEST(MessageTablesTest, BothLanguagesCoverTheSameRulesAndFields) {
  const auto tags = [](const language::Lang& lang) {
    std::set<std::string> out;
    for (const auto& [tag, text] : MessagesOf(lang).rules) out.insert(tag);
    return out;
  };
  const auto fields = [](const language::Lang& lang) {
    std::set<std::string_view> out;
    for (const auto& [field, shown] : FieldNamesOf(lang)) out.insert(field);
    return out;
  };
  EXPECT_EQ(tags(kRu), tags(kEn));
  EXPECT_EQ(fields(kRu), fields(kEn));
  EXPECT_EQ(fields(kRu).size(), FieldNamesOf(kRu).size()) << "a field named twice";
  for (const auto& lang : {kRu, kEn}) {
    std::set<validator::PluralCategory> forms;
    for (const auto& [category, text] : MessagesOf(lang).max_characters) forms.insert(category);
    const auto used = LocaleOf(lang).cardinal_categories;
    EXPECT_EQ(forms, std::set<validator::PluralCategory>(used.begin(), used.end())) << lang.code;
    EXPECT_FALSE(MessagesOf(lang).max.empty()) << lang.code;
  }
}

}  // namespace
}  // namespace i18n_helpers
