#include <filesystem>
#include <memory>
#include <string>

#include "common/view/engine.h"
#include "common/view/value.h"
#include "internal/server/funcs.h"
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

// The engine over the template directory, with the application's functions.
class ViewsEngine final : public web::Views {
 public:
  explicit ViewsEngine(std::shared_ptr<const config::Service> config)
      : engine_(TemplateDir(*config), kTemplateExtension), theme_dir_(config->ThemeDir()) {
    funcs::Register(engine_, std::move(config));
  }

  // The shipped templates, then the deployment's own over them.
  errors::Status Load() override {
    if (auto status = engine_.Load(); !status) return status;
    if (theme_dir_.empty()) return {};
    return engine_.LoadOverlay(std::filesystem::path(theme_dir_) / kThemeTemplates);
  }

  errors::Status Render(std::string& out, std::string_view name, const view::Value& bindings,
                        std::string_view layout) override {
    return engine_.Render(out, name, bindings, layout);
  }

 private:
  view::Engine engine_;
  const std::string theme_dir_;
};

}  // namespace

std::shared_ptr<web::Views> getViewsEngine(const ServiceProvider& provider) {
  return std::make_shared<ViewsEngine>(provider.ConfigService());
}

}  // namespace server
