// Translations: the compiled-in text tables, looked up by language and key.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/errors/errors.h"
#include "internal/middleware/language/language.h"

namespace web {
class Ctx;
}

namespace i18n {

using Lang = language::Lang;

// The process-wide translation store: language code -> key -> text.
struct I18n {
  std::map<std::string, std::unordered_map<std::string, std::string>, std::less<>> translations;
};

// Loads the tables (Russian, English) once; later and concurrent calls wait for the first
// and report no error.
errors::Status Init();

// The text of `key` in `lang`. With arguments each "%s" takes the next one's
// text; without arguments the text is returned as stored, "%" and all.
std::string Translate(const Lang& lang, std::string_view key,
                      const std::vector<std::string_view>& args);

template <class... Args>
std::string T(const Lang& lang, std::string_view key, const Args&... args) {
  return Translate(lang, key, std::vector<std::string_view>{std::string_view(args)...});
}

// The languages whose tables are compiled in, Russian first.
std::vector<Lang> Languages();

// `code` when a table of that language is compiled in, else Russian: a
// choice that names no table (none made, or a language since dropped) reads
// as Russian.
Lang Supported(std::string_view code);

// The language the request carries under "Language", or "ru".
Lang Language(const web::Ctx& request);

}  // namespace i18n
