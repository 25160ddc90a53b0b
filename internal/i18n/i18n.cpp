#include "internal/i18n/i18n.h"

#include <boost/json.hpp>
#include <memory>
#include <mutex>

#include "common/context/context.h"
#include "common/logger/logger.h"
#include "common/web/ctx.h"
#include "internal/i18n/en_table.h"
#include "internal/i18n/ru_table.h"

namespace i18n {
namespace {

constexpr std::string_view kRussian = "ru";

struct Table {
  std::string_view code;
  std::string_view json;
};
constexpr Table kTables[] = {{kRussian, kRussianTable}, {"en", kEnglishTable}};

// Written once under `init_once`, read-only afterwards.
std::once_flag init_once;
std::unique_ptr<const I18n> store;

errors::Result<std::unordered_map<std::string, std::string>> ParseTable(std::string_view json) {
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(json, ec);
  if (ec) return errors::Fail(ec.message());
  if (!parsed.is_object()) return errors::Fail("translation table is not a JSON object");
  std::unordered_map<std::string, std::string> table;
  for (const auto& member : parsed.as_object()) {
    if (!member.value().is_string()) {
      return errors::Fail("translation of " + std::string(member.key()) + " is not a string");
    }
    table.emplace(std::string(member.key()), std::string(member.value().as_string()));
  }
  return table;
}

std::string Format(std::string_view text, const std::vector<std::string_view>& args) {
  std::string out;
  out.reserve(text.size() + 32);
  std::size_t next_arg = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      if (text[i + 1] == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
      if (text[i + 1] == 's' && next_arg < args.size()) {
        out.append(args[next_arg++]);
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

errors::Status Init() {
  errors::Status result;
  std::call_once(init_once, [&result] {
    auto loaded = std::make_unique<I18n>();
    for (const Table& source : kTables) {
      auto table = ParseTable(source.json);
      if (!table) {
        result = std::unexpected(
            errors::Wrap(std::move(table.error()), std::string(source.code) + " table"));
        return;
      }
      loaded->translations.emplace(std::string(source.code), std::move(*table));
    }
    store = std::move(loaded);
  });
  return result;
}

std::string Translate(const Lang& lang, std::string_view key,
                      const std::vector<std::string_view>& args) {
  const auto background = context::Context::Background();
  if (!store) {
    logger::Error(background, "i18n not initialized");
    return {};
  }
  const auto language = store->translations.find(lang.code);
  if (language == store->translations.end()) {
    logger::Warnf(background, "i18n: language %s not initialized", lang.code);
    return {};
  }
  const auto text = language->second.find(std::string(key));
  if (text == language->second.end()) return {};
  if (args.empty()) return text->second;
  return Format(text->second, args);
}

std::vector<Lang> Languages() {
  std::vector<Lang> languages;
  for (const Table& table : kTables) languages.push_back(Lang{std::string(table.code)});
  return languages;
}

Lang Supported(std::string_view code) {
  for (const Table& table : kTables) {
    if (table.code == code) return Lang{std::string(code)};
  }
  return Lang{std::string(kRussian)};
}

Lang Language(const web::Ctx& request) {
  if (const std::any* value = request.Locals(language::kLocalsKey)) {
    if (const auto* lang = std::any_cast<Lang>(value)) return *lang;
  }
  return Lang{std::string(kRussian)};
}

}  // namespace i18n
