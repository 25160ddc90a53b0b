// The rules' messages as a table a language supplies, registered in one
// call; and the validator's standard set, Russian, with its locale and
// cardinal plural rule.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/errors.h"
#include "common/validator/translator.h"
#include "common/validator/validator.h"

namespace validator {

// CLDR's Russian cardinal rule: one (1, 21, 101...), few (2-4, 22-24...),
// many (0, 5-20, 25-30...) for whole numbers, other for fractions.
PluralCategory RussianCardinal(std::uint64_t integer, int fraction_digits);

Locale RussianLocale();

// One language's messages of the rules; "{0}" is the field's display name.
struct Messages {
  // A rule's tag and its message, such as {"required", "{0} is required"}.
  std::vector<std::pair<std::string, std::string>> rules;
  // The max rule's message: "{1}" is the limit with its counted noun.
  std::string max;
  // That noun by plural category, "{0}" being the number.
  std::vector<std::pair<PluralCategory, std::string>> max_characters;
};

// Registers every message of `messages` on `v` with `translator`.
errors::Status RegisterTranslations(Validator& v, Translator& translator, const Messages& messages);

// The standard Russian messages.
const Messages& RussianMessages();

// Registers the standard Russian messages on `v` with `translator`.
errors::Status RegisterRussianTranslations(Validator& v, Translator& translator);

}  // namespace validator
