#include "common/validator/ru_translations.h"

#include <charconv>
#include <string>

namespace validator {
namespace {

// Registers `text` under `tag` and builds the message from the display name.
errors::Status RegisterSimple(Validator& v, Translator& translator, std::string tag,
                              std::string text) {
  return v.RegisterTranslation(
      tag, translator, [tag, text](Translator& t) { return t.Add(tag, text); },
      [tag](const Translator& t, const FieldError& fe) {
        auto message = t.T(tag, {fe.display_name});
        return message ? *message : fe.Error();
      });
}

std::string MaxMessage(const Translator& t, const FieldError& fe) {
  const std::size_t dot = fe.param.find('.');
  const int digits = dot == std::string::npos ? 0 : static_cast<int>(fe.param.size() - dot - 1);
  double limit = 0;
  const char* end = fe.param.data() + fe.param.size();
  if (std::from_chars(fe.param.data(), end, limit).ptr != end) return fe.Error();
  const auto characters = t.C("max-string-character", limit, digits);
  if (!characters) return fe.Error();
  const auto message = t.T("max-string", {fe.display_name, *characters});
  return message ? *message : fe.Error();
}

}  // namespace

PluralCategory RussianCardinal(std::uint64_t integer, int fraction_digits) {
  if (fraction_digits > 0) return PluralCategory::kOther;
  const std::uint64_t mod10 = integer % 10;
  const std::uint64_t mod100 = integer % 100;
  if (mod10 == 1 && mod100 != 11) return PluralCategory::kOne;
  if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return PluralCategory::kFew;
  return PluralCategory::kMany;
}

Locale RussianLocale() {
  return Locale{
      "ru",
      RussianCardinal,
      {PluralCategory::kOne, PluralCategory::kFew, PluralCategory::kMany, PluralCategory::kOther}};
}

errors::Status RegisterTranslations(Validator& v, Translator& translator,
                                    const Messages& messages) {
  for (const auto& [tag, text] : messages.rules) {
    if (auto s = RegisterSimple(v, translator, tag, text); !s) return s;
  }
  return v.RegisterTranslation(
      "max", translator,
      [&messages](Translator& t) -> errors::Status {
        if (auto s = t.Add("max-string", messages.max); !s) return s;
        for (const auto& [category, text] : messages.max_characters) {
          if (auto s = t.AddCardinal("max-string-character", text, category); !s) return s;
        }
        return {};
      },
      MaxMessage);
}

const Messages& RussianMessages() {
  static const Messages kRussian{
      .rules = {{"required", "{0} обязательное поле"},
                {"uri", "{0} должен быть URI"},
                {"text", "{0} содержит недопустимые символы"}},
      .max = "{0} должен содержать максимум {1}",
      .max_characters = {{PluralCategory::kOne, "{0} символ"},
                         {PluralCategory::kFew, "{0} символа"},
                         {PluralCategory::kMany, "{0} символов"},
                         {PluralCategory::kOther, "{0} символы"}},
  };
  return kRussian;
}

errors::Status RegisterRussianTranslations(Validator& v, Translator& translator) {
  return RegisterTranslations(v, translator, RussianMessages());
}

}  // namespace validator
