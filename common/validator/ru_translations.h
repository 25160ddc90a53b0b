// The validator's standard Russian messages and the Russian locale with its
// cardinal plural rule.
#pragma once

#include <cstdint>

#include "common/errors/errors.h"
#include "common/validator/translator.h"
#include "common/validator/validator.h"

namespace validator {

// CLDR's Russian cardinal rule: one (1, 21, 101...), few (2-4, 22-24...),
// many (0, 5-20, 25-30...) for whole numbers, other for fractions.
PluralCategory RussianCardinal(std::uint64_t integer, int fraction_digits);

Locale RussianLocale();

// Registers a Russian message for every rule on `v` with `translator`.
errors::Status RegisterRussianTranslations(Validator& v, Translator& translator);

}  // namespace validator
