#include "internal/i18n/validation.h"

#include <cctype>

#include "common/validator/utf8.h"

namespace i18n_helpers {
namespace {

bool IsEnglish(const language::Lang& lang) { return lang.code == "en"; }

// Every field a form shows a message for goes by the name its label gives
// it; the author never sees a field's name in code.
const FieldNames& RussianFieldNames() {
  static const FieldNames kNames{
      {"Tag", "Тег"},
      {"Title", "Название"},
      {"Image", "Картинка"},
      {"PublishTime", "Дата публикации"},
      {"Text", "Текст"},
      {"PreviewText", "Анонс"},
      {"MetaKeywords", "Ключевые слова"},
      {"MetaDescription", "Описание"},
      {"Username", "Имя пользователя"},
      {"Password", "Пароль"},
      {"OldPassword", "Текущий пароль"},
      {"NewPassword", "Новый пароль"},
      // The site page's.
      {"Name", "Название блога"},
      {"Description", "Описание"},
      {"Intro", "Вступление"},
      {"Footer", "Текст в подвале"},
      {"AuthorName", "Имя автора"},
      {"AuthorBio", "О себе"},
      {"Logo", "Логотип"},
      {"Keywords", "Ключевые слова"},
  };
  return kNames;
}

const FieldNames& EnglishFieldNames() {
  static const FieldNames kNames{
      {"Tag", "Tag"},
      {"Title", "Title"},
      {"Image", "Picture"},
      {"PublishTime", "Publication date"},
      {"Text", "Text"},
      {"PreviewText", "Teaser"},
      {"MetaKeywords", "Keywords"},
      {"MetaDescription", "Description"},
      {"Username", "User name"},
      {"Password", "Password"},
      {"OldPassword", "Current password"},
      {"NewPassword", "New password"},
      // The site page's.
      {"Name", "Blog name"},
      {"Description", "Description"},
      {"Intro", "Introduction"},
      {"Footer", "Footer text"},
      {"AuthorName", "Author's name"},
      {"AuthorBio", "About the author"},
      {"Logo", "Logo"},
      {"Keywords", "Keywords"},
  };
  return kNames;
}

// The field's name stands in quotes after the neuter "Поле", so the verb
// agrees whatever the name's gender and number ("Картинка", "Ключевые
// слова"). After "максимум" the count takes the nominative forms.
const validator::Messages& RussianFormMessages() {
  static const validator::Messages kRussian{
      .rules = {{"required", "Поле «{0}» обязательно для заполнения"},
                {"uri", "Поле «{0}» должно содержать URI"},
                {"text", "Поле «{0}» содержит недопустимые символы"}},
      .max = "Поле «{0}» должно содержать максимум {1}",
      .max_characters = {{validator::PluralCategory::kOne, "{0} символ"},
                         {validator::PluralCategory::kFew, "{0} символа"},
                         {validator::PluralCategory::kMany, "{0} символов"},
                         {validator::PluralCategory::kOther, "{0} символа"}},
  };
  return kRussian;
}

const validator::Messages& EnglishFormMessages() {
  static const validator::Messages kEnglish{
      .rules = {{"required", "{0} is required"},
                {"uri", "{0} must be a URI"},
                {"text", "{0} contains characters that are not allowed"}},
      .max = "{0} must be at most {1}",
      .max_characters = {{validator::PluralCategory::kOne, "{0} character"},
                         {validator::PluralCategory::kOther, "{0} characters"}},
  };
  return kEnglish;
}

// CLDR's English cardinal rule: one for a whole 1, other for the rest.
validator::PluralCategory EnglishCardinal(std::uint64_t integer, int fraction_digits) {
  return integer == 1 && fraction_digits == 0 ? validator::PluralCategory::kOne
                                              : validator::PluralCategory::kOther;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const FieldNames& FieldNamesOf(const language::Lang& lang) {
  return IsEnglish(lang) ? EnglishFieldNames() : RussianFieldNames();
}

const validator::Messages& MessagesOf(const language::Lang& lang) {
  return IsEnglish(lang) ? EnglishFormMessages() : RussianFormMessages();
}

validator::Locale LocaleOf(const language::Lang& lang) {
  if (!IsEnglish(lang)) return validator::RussianLocale();
  return validator::Locale{
      "en", EnglishCardinal, {validator::PluralCategory::kOne, validator::PluralCategory::kOther}};
}

std::string_view FieldDisplayName(const language::Lang& lang, std::string_view field) {
  for (const auto& [name, display] : FieldNamesOf(lang)) {
    if (name == field) return display;
  }
  return field;
}

std::string_view FieldDisplayName(std::string_view field) {
  return FieldDisplayName(language::Lang{"ru"}, field);
}

errors::Result<validator::Translator> GetTranslator(validator::Validator& v,
                                                    const language::Lang& lang) {
  const validator::Locale locale = LocaleOf(lang);
  const validator::TranslatorSet translators(locale, {locale});
  auto translator = translators.GetTranslator(Lower(locale.name)).first;
  if (const auto registered = validator::RegisterTranslations(v, translator, MessagesOf(lang));
      !registered) {
    return errors::Fail(registered.error());
  }
  v.RegisterTagNameFunc(
      [lang](std::string_view field) { return std::string(FieldDisplayName(lang, field)); });
  return translator;
}

errors::Result<validator::Translator> GetDefaultTranslator(validator::Validator& v) {
  return GetTranslator(v, language::Lang{"ru"});
}

std::map<std::string, std::string> FormatValidateErrors(const validator::ValidationErrors& failures,
                                                        const validator::Translator& translator) {
  std::map<std::string, std::string> messages;
  for (const auto& failure : failures) {
    messages[failure.Namespace()] = validator::UpperFirst(failure.Translate(translator));
  }
  return messages;
}

}  // namespace i18n_helpers
