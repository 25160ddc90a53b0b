#include "internal/i18n/validation.h"

#include <array>
#include <cctype>
#include <utility>

#include "common/validator/ru_translations.h"
#include "common/validator/utf8.h"

namespace i18n_helpers {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kFieldNames{{
    {"Tag", "Тег"},
    {"Title", "Название"},
    {"Image", "Картинка"},
    {"PublishTime", "Дата публикации"},
    {"Text", "Текст"},
    // The site page's.
    {"Name", "Название блога"},
    {"Description", "Описание"},
    {"Intro", "Вступление"},
    {"Footer", "Текст в подвале"},
    {"AuthorName", "Имя автора"},
    {"AuthorBio", "О себе"},
    {"Logo", "Логотип"},
    {"Keywords", "Ключевые слова"},
}};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string_view FieldDisplayName(std::string_view field) {
  for (const auto& [name, display] : kFieldNames) {
    if (name == field) return display;
  }
  return field;
}

errors::Result<validator::Translator> GetDefaultTranslator(validator::Validator& v) {
  const validator::Locale russian = validator::RussianLocale();
  const validator::TranslatorSet translators(russian, {russian});
  auto translator = translators.GetTranslator(Lower(russian.name)).first;
  if (const auto registered =
          validator::RegisterTranslations(v, translator, validator::RussianMessages());
      !registered) {
    return errors::Fail(registered.error());
  }
  v.RegisterTagNameFunc(
      [](std::string_view field) { return std::string(FieldDisplayName(field)); });
  return translator;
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
