#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/view/engine.h"
#include "common/view/value.h"
#include "internal/i18n/i18n.h"
#include "internal/server/funcs.h"
#include "internal/server/pictures.h"
#include "internal/server/server.h"
#include "internal/services/config/config.h"

namespace server {
namespace {

// Without TEMPLATES_DIR, relative to a process started in cmd/app.
constexpr const char* kTemplateDir = "./../../internal/templates";
constexpr const char* kTemplateExtension = ".html";
// Inside THEME_DIR, the folder whose templates replace the shipped ones.
constexpr const char* kThemeTemplates = "templates";

std::string TemplateDir(const config::Service& config) {
  return config.TemplatesDir().empty() ? kTemplateDir : config.TemplatesDir();
}

// The engines over the template directory, with the application's
// functions, one per language: each has its `t` fixed, so a rendering asks
// for the site's language once, not at every text.
class ViewsEngine final : public web::Views {
 public:
  ViewsEngine(const std::shared_ptr<const config::Service>& config, language::Source language,
              const std::shared_ptr<const media::FormsIndex>& forms)
      : language_(std::move(language)), theme_dir_(config->ThemeDir()) {
    for (language::Lang lang : i18n::Languages()) {
      auto engine = std::make_unique<view::Engine>(TemplateDir(*config), kTemplateExtension);
      funcs::Register(*engine, config, [lang] { return lang; });
      funcs::RegisterPictures(*engine, forms);
      engines_.emplace_back(std::move(lang.code), std::move(engine));
    }
  }

  // The shipped templates, then the deployment's own over them, in each
  // language's engine.
  errors::Status Load() override {
    for (const auto& [code, engine] : engines_) {
      if (auto loaded = engine->Load(); !loaded) return loaded;
      if (theme_dir_.empty()) continue;
      if (auto overlaid = engine->LoadOverlay(std::filesystem::path(theme_dir_) / kThemeTemplates);
          !overlaid) {
        return overlaid;
      }
    }
    return {};
  }

  errors::Status Render(std::string& out, std::string_view name, const view::Value& bindings,
                        std::string_view layout) override {
    return EngineOf(language_().code).Render(out, name, bindings, layout);
  }

 private:
  // The engine of `code`; the first (Russian) for a language without one.
  const view::Engine& EngineOf(std::string_view code) const {
    for (const auto& [known, engine] : engines_) {
      if (known == code) return *engine;
    }
    return *engines_.front().second;
  }

  language::Source language_;
  std::vector<std::pair<std::string, std::unique_ptr<view::Engine>>> engines_;
  const std::string theme_dir_;
};

}  // namespace

std::shared_ptr<web::Views> getViewsEngine(const ServiceProvider& provider) {
  return getViewsEngine(provider, nullptr);
}

std::shared_ptr<web::Views> getViewsEngine(const ServiceProvider& provider,
                                           std::shared_ptr<const media::FormsIndex> forms) {
  return std::make_shared<ViewsEngine>(provider.ConfigService(), CurrentLanguage(provider), forms);
}

}  // namespace server
