// Validation messages for the administration forms: the field-name tables,
// the translator set-up with the message table of the language, and the error
// map the form pages receive. Namespace i18n_helpers, apart from the
// translation store's `i18n`.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/errors.h"
#include "common/validator/ru_translations.h"
#include "common/validator/translator.h"
#include "common/validator/validator.h"
#include "internal/middleware/language/language.h"

namespace i18n_helpers {

// A field and the name it goes by in messages.
using FieldNames = std::vector<std::pair<std::string_view, std::string_view>>;

// The field-name table of `lang` ("ru" or "en"; any other code gets
// Russian's).
const FieldNames& FieldNamesOf(const language::Lang& lang);

// The rules' messages of `lang`; any other code gets Russian's.
const validator::Messages& MessagesOf(const language::Lang& lang);

// The plural rule `lang`'s messages count characters with.
validator::Locale LocaleOf(const language::Lang& lang);

// The name a field goes by in Russian messages: "Название" for Title, ...; a
// field outside the table keeps its own name.
std::string_view FieldDisplayName(std::string_view field);
// The same in `lang`.
std::string_view FieldDisplayName(const language::Lang& lang, std::string_view field);

// Sets `v` up for Russian: registers the Russian messages of every rule and
// the field-name hook. Gives the translator to build the messages with.
errors::Result<validator::Translator> GetDefaultTranslator(validator::Validator& v);
// The same in `lang`.
errors::Result<validator::Translator> GetTranslator(validator::Validator& v,
                                                    const language::Lang& lang);

// "<FormName>.<Field>" -> the failure's message with its first letter in
// upper case; empty when there are no failures.
std::map<std::string, std::string> FormatValidateErrors(const validator::ValidationErrors& failures,
                                                        const validator::Translator& translator);

}  // namespace i18n_helpers
