#include <memory>
#include <string>

#include "common/view/engine.h"
#include "common/view/value.h"
#include "internal/server/funcs.h"
#include "internal/server/pictures.h"
#include "internal/server/server.h"
#include "internal/services/config/config.h"

namespace server {
namespace {

// Without TEMPLATES_DIR, relative to a process started in cmd/app.
constexpr const char* kTemplateDir = "./../../internal/templates";
constexpr const char* kTemplateExtension = ".html";

std::string TemplateDir(const config::Service& config) {
  return config.TemplatesDir().empty() ? kTemplateDir : config.TemplatesDir();
}

// The engine over the template directory, with the application's functions.
class ViewsEngine final : public web::Views {
 public:
  ViewsEngine(std::shared_ptr<const config::Service> config,
              std::shared_ptr<const media::FormsIndex> forms)
      : engine_(TemplateDir(*config), kTemplateExtension) {
    funcs::Register(engine_, std::move(config));
    funcs::RegisterPictures(engine_, std::move(forms));
  }

  errors::Status Load() override { return engine_.Load(); }

  errors::Status Render(std::string& out, std::string_view name, const view::Value& bindings,
                        std::string_view layout) override {
    return engine_.Render(out, name, bindings, layout);
  }

 private:
  view::Engine engine_;
};

}  // namespace

std::shared_ptr<web::Views> getViewsEngine(const ServiceProvider& provider) {
  return getViewsEngine(provider, nullptr);
}

std::shared_ptr<web::Views> getViewsEngine(const ServiceProvider& provider,
                                           std::shared_ptr<const media::FormsIndex> forms) {
  return std::make_shared<ViewsEngine>(provider.ConfigService(), std::move(forms));
}

}  // namespace server
