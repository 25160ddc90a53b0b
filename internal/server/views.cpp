#include <ctime>
#include <memory>
#include <string>

#include "common/view/engine.h"
#include "common/view/value.h"
#include "internal/server/server.h"
#include "internal/services/config/config.h"

namespace server {
namespace {

constexpr const char* kTemplateDir = "./../../internal/templates";
constexpr const char* kTemplateExtension = ".html";

view::Time LocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  return view::Time{now, std::chrono::seconds(local.tm_gmtoff)};
}

errors::Result<view::Value> Now(std::span<const view::Value> args) {
  if (!args.empty()) return errors::Fail("now takes no arguments");
  return view::Value(LocalNow());
}

errors::Result<view::Value> NoEscape(std::span<const view::Value> args) {
  if (args.size() != 1 || !args[0].IsText()) return errors::Fail("noescape takes one text");
  return view::Value(view::SafeHtml{std::string(args[0].AsText())});
}

// True after every third item of a list of n items, except after the last.
errors::Result<view::Value> GridSep(std::span<const view::Value> args) {
  if (args.size() != 2) return errors::Fail("gridsep takes two integers");
  const auto i = args[0].ToInt64();
  if (!i) return std::unexpected(i.error());
  const auto n = args[1].ToInt64();
  if (!n) return std::unexpected(n.error());
  const std::int64_t next = *i + 1;
  return view::Value(next % 3 == 0 && next != *n);
}

// The engine over the template directory, with the application's functions.
class ViewsEngine final : public web::Views {
 public:
  explicit ViewsEngine(std::shared_ptr<const config::Service> config)
      : engine_(kTemplateDir, kTemplateExtension), config_(std::move(config)) {
    engine_.AddFunc("now", Now);
    engine_.AddFunc("noescape", NoEscape);
    engine_.AddFunc("gridsep", GridSep);
    engine_.AddFunc("version", [config = config_](std::span<const view::Value> args)
                                   -> errors::Result<view::Value> {
      if (!args.empty()) return errors::Fail("version takes no arguments");
      return view::Value(std::to_string(config->StaticVersion()));
    });
  }

  errors::Status Load() override { return engine_.Load(); }

  errors::Status Render(std::string& out, std::string_view name, const view::Value& bindings,
                        std::string_view layout) override {
    return engine_.Render(out, name, bindings, layout);
  }

 private:
  view::Engine engine_;
  std::shared_ptr<const config::Service> config_;
};

}  // namespace

std::shared_ptr<web::Views> getViewsEngine(const ServiceProvider& provider) {
  return std::make_shared<ViewsEngine>(provider.ConfigService());
}

}  // namespace server
