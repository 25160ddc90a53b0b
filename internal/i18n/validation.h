// Validation messages for the administration forms: the field-name table,
// the translator set-up with the validator's message table, and the error map
// the form pages receive. Namespace i18n_helpers, apart from the translation
// store's `i18n`; a second language adds its field names and message table.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/errors/errors.h"
#include "common/validator/translator.h"
#include "common/validator/validator.h"

namespace i18n_helpers {

// The name a field goes by in messages: "Название" for Title, ...; a field
// outside the table keeps its own name.
std::string_view FieldDisplayName(std::string_view field);

// Sets `v` up for Russian: registers the Russian messages of every rule and
// the field-name hook. Gives the translator to build the messages with.
errors::Result<validator::Translator> GetDefaultTranslator(validator::Validator& v);

// "<FormName>.<Field>" -> the failure's message with its first letter in
// upper case; empty when there are no failures.
std::map<std::string, std::string> FormatValidateErrors(const validator::ValidationErrors& failures,
                                                        const validator::Translator& translator);

}  // namespace i18n_helpers
