#include "internal/server/funcs.h"

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "internal/i18n/i18n.h"

#include "internal/services/config/config.h"

namespace server::funcs {
namespace {

view::Time LocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Pairs the instant with the zone's offset from UTC, for example 10800 seconds at UTC+3.
  return view::Time{now, std::chrono::seconds(local.tm_gmtoff)};
}

}  // namespace

errors::Result<view::Value> Now(std::span<const view::Value> args) {
  if (!args.empty()) return errors::Fail("now takes no arguments");
  return view::Value(LocalNow());
}

errors::Result<view::Value> NoEscape(std::span<const view::Value> args) {
  if (args.size() != 1 || !args[0].IsText()) return errors::Fail("noescape takes one text");
  return view::Value(view::SafeHtml{std::string(args[0].AsText())});
}

errors::Result<view::Value> GridSep(std::span<const view::Value> args) {
  if (args.size() != 2) return errors::Fail("gridsep takes two integers");
  const auto i = args[0].ToInt64();
  if (!i) return std::unexpected(i.error());
  const auto n = args[1].ToInt64();
  if (!n) return std::unexpected(n.error());
  // The index counts from zero: i=2 of n=7 gives 3, so true; i=5 of n=6 gives 6, the last item, so
  // false.
  const std::int64_t next = *i + 1;
  return view::Value(next % 3 == 0 && next != *n);
}

view::Func Version(std::shared_ptr<const config::Service> config) {
  // The closure shares ownership, keeping the configuration alive as long as itself.
  return [config =
              std::move(config)](std::span<const view::Value> args) -> errors::Result<view::Value> {
    if (!args.empty()) return errors::Fail("version takes no arguments");
    return view::Value(std::to_string(config->StaticVersion()));
  };
}

view::Func Translate(language::Source current) {
  return [current = std::move(current)](
             std::span<const view::Value> args) -> errors::Result<view::Value> {
    if (args.empty() || !args[0].IsText()) return errors::Fail("t takes a key, then its arguments");
    std::vector<std::string> texts;
    texts.reserve(args.size() - 1);
    for (const view::Value& arg : args.subspan(1)) texts.push_back(arg.ToText());
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    return view::Value(i18n::Translate(current(), args[0].AsText(), views));
  };
}

void Register(view::Engine& engine, std::shared_ptr<const config::Service> config) {
  Register(engine, std::move(config), [] { return language::Lang{"ru"}; });
}

void Register(view::Engine& engine, std::shared_ptr<const config::Service> config,
              language::Source current) {
  engine.AddFunc("now", Now);
  engine.AddFunc("noescape", NoEscape);
  engine.AddFunc("gridsep", GridSep);
  engine.AddFunc("version", Version(std::move(config)));
  engine.AddFunc("t", Translate(std::move(current)));
}

}  // namespace server::funcs
