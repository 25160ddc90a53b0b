#include "common/validator/translator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace validator {
namespace {

// Placeholders are "{" digits "}"; a brace anywhere else is a mistake.
errors::Status CheckPlaceholders(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '}') return errors::Fail("unmatched \"}\" in \"" + std::string(text) + "\"");
    if (text[i] != '{') continue;
    const std::size_t close = text.find('}', i);
    if (close == std::string_view::npos || close == i + 1) {
      return errors::Fail("bad placeholder in \"" + std::string(text) + "\"");
    }
    for (std::size_t j = i + 1; j < close; ++j) {
      if (text[j] < '0' || text[j] > '9') {
        return errors::Fail("bad placeholder in \"" + std::string(text) + "\"");
      }
    }
    i = close;
  }
  return {};
}

std::string Fill(std::string_view text, std::initializer_list<std::string_view> params) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      const std::size_t close = text.find('}', i);
      std::size_t index = 0;
      for (std::size_t j = i + 1; j < close; ++j) index = index * 10 + (text[j] - '0');
      if (index < params.size()) {
        out += *(params.begin() + index);
        i = close;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

Translator::Translator(Locale locale) : locale_(std::move(locale)) {}

errors::Status Translator::Add(std::string key, std::string text, bool override) {
  if (const auto checked = CheckPlaceholders(text); !checked) return checked;
  if (!override && texts_.contains(key)) {
    return errors::Fail("conflicting translation for key \"" + key + "\"");
  }
  texts_[std::move(key)] = std::move(text);
  return {};
}

errors::Status Translator::AddCardinal(std::string key, std::string text, PluralCategory category,
                                       bool override) {
  if (const auto checked = CheckPlaceholders(text); !checked) return checked;
  if (text.find("{0}") == std::string::npos) {
    return errors::Fail("plural text for key \"" + key + "\" has no {0}");
  }
  const auto& usable = locale_.cardinal_categories;
  if (std::find(usable.begin(), usable.end(), category) == usable.end()) {
    return errors::Fail("locale " + locale_.name + " has no such plural form for key \"" + key +
                        "\"");
  }
  auto& forms = cardinals_[key];
  if (!override && forms.contains(category)) {
    return errors::Fail("conflicting plural translation for key \"" + key + "\"");
  }
  forms[category] = std::move(text);
  return {};
}

errors::Result<std::string> Translator::T(std::string_view key,
                                          std::initializer_list<std::string_view> params) const {
  const auto it = texts_.find(key);
  if (it == texts_.end()) return errors::Fail("unknown translation \"" + std::string(key) + "\"");
  return Fill(it->second, params);
}

errors::Result<std::string> Translator::C(std::string_view key, double number,
                                          int fraction_digits) const {
  const auto it = cardinals_.find(key);
  if (it == cardinals_.end()) {
    return errors::Fail("unknown plural translation \"" + std::string(key) + "\"");
  }
  const auto form = it->second.find(CardinalCategory(number, fraction_digits));
  if (form == it->second.end()) {
    return errors::Fail("missing plural form for \"" + std::string(key) + "\"");
  }
  const std::string digits = FmtNumber(number, fraction_digits);
  return Fill(form->second, {digits});
}

PluralCategory Translator::CardinalCategory(double number, int fraction_digits) const {
  const double magnitude = std::fabs(number);
  const auto integer = magnitude >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(magnitude);
  return locale_.cardinal ? locale_.cardinal(integer, fraction_digits) : PluralCategory::kOther;
}

std::string Translator::FmtNumber(double number, int fraction_digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", std::max(fraction_digits, 0), number);
  return buffer;
}

TranslatorSet::TranslatorSet(Locale fallback, std::vector<Locale> supported)
    : fallback_(std::move(fallback)), supported_(std::move(supported)) {}

std::pair<Translator, bool> TranslatorSet::GetTranslator(std::string_view name) const {
  for (const Locale& locale : supported_) {
    if (locale.name == name) return {Translator(locale), true};
  }
  return {Translator(fallback_), false};
}

}  // namespace validator
