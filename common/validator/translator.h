// Message catalogues for one locale: texts with "{0}", "{1}" placeholders and
// plural forms chosen by the locale's cardinal rule, and a set of locales with
// a fallback.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/errors.h"

namespace validator {

enum class PluralCategory { kZero, kOne, kTwo, kFew, kMany, kOther };

struct Locale {
  std::string name;  // "ru"
  // The category of a number from its integer part and how many fraction
  // digits it shows.
  std::function<PluralCategory(std::uint64_t integer, int fraction_digits)> cardinal;
  std::vector<PluralCategory> cardinal_categories;  // the ones the rule can give
};

class Translator {
 public:
  explicit Translator(Locale locale);

  const std::string& LocaleName() const { return locale_.name; }

  // Registers `text` under `key`. Fails when the key is taken (unless
  // `override`) or a placeholder is not "{" digits "}".
  errors::Status Add(std::string key, std::string text, bool override = false);
  // Registers one plural form of `key`; the text must hold "{0}", where the
  // number goes, and `category` must be one the locale uses.
  errors::Status AddCardinal(std::string key, std::string text, PluralCategory category,
                             bool override = false);

  // The text of `key` with "{i}" replaced by params[i].
  errors::Result<std::string> T(std::string_view key,
                                std::initializer_list<std::string_view> params) const;
  // The plural form of `key` for `number` shown with `fraction_digits`
  // digits, with "{0}" replaced by that number's text.
  errors::Result<std::string> C(std::string_view key, double number, int fraction_digits) const;

  PluralCategory CardinalCategory(double number, int fraction_digits) const;
  // Plain decimal digits, no grouping.
  static std::string FmtNumber(double number, int fraction_digits);

 private:
  Locale locale_;
  std::map<std::string, std::string, std::less<>> texts_;
  std::map<std::string, std::map<PluralCategory, std::string>, std::less<>> cardinals_;
};

// Translators for a few locales, one of which stands in for all others.
class TranslatorSet {
 public:
  TranslatorSet(Locale fallback, std::vector<Locale> supported);

  // The translator of the locale `name`, or the fallback's; the flag tells
  // whether `name` was found.
  std::pair<Translator, bool> GetTranslator(std::string_view name) const;

 private:
  Locale fallback_;
  std::vector<Locale> supported_;
};

}  // namespace validator
