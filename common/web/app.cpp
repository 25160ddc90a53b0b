#include "common/web/app.h"

#include <algorithm>
#include <cstdio>

#include "common/web/engine.h"
#include "common/web/server.h"

namespace web {
namespace {

// Joins with a single slash when the path has at most one leading slash: "/api/" and "users" give
// "/api/users", and two empty parts give "/".
std::string JoinPath(std::string_view prefix, std::string_view path) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  std::string joined(prefix);
  if (path.empty() || path.front() != '/') joined.push_back('/');
  joined.append(path);
  return joined;
}

}  // namespace

void RouteGroup::Add(uint16_t methods, std::string path, std::vector<detail::Link> handlers) {
  const std::string full = JoinPath(prefix_, path);
  size_t body_limit = 0;
  Placement placement = Placement::kPool;
  RouteFilter filter;
  for (const detail::Link& link : handlers) {
    body_limit = std::max(body_limit, link.body_limit);
    if (link.placement) placement = *link.placement;
    if (link.filter.admits) filter = link.filter;
  }
  for (detail::Link& link : handlers) {
    if (!link.handler) continue;
    engine_->router.AddRoute(methods, full, std::move(link.handler), placement, link.guard,
                             body_limit, filter);
  }
}

void RouteGroup::Use(Handler middleware) {
  engine_->router.AddMiddleware(prefix_, std::move(middleware));
}

void RouteGroup::Use(HeadGuard guard) {
  engine_->router.AddMiddleware(prefix_, std::move(guard.handler), true);
}

RouteGroup RouteGroup::MakeGroup(std::string prefix, std::vector<detail::Link> middleware) {
  // Trailing slashes are then cut, but a lone "/" stays: "/api/" under the root becomes "/api".
  std::string full = JoinPath(prefix_, prefix);
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  for (detail::Link& link : middleware) {
    engine_->router.AddMiddleware(full, std::move(link.handler), link.guard);
  }
  return RouteGroup(engine_, std::move(full));
}

// root_ takes the raw engine pointer, so engine_ must stay declared before root_ in the class.
App::App(Config cfg)
    : engine_(std::make_unique<detail::Engine>(std::move(cfg))), root_(engine_.get(), "") {
  if (engine_->config.views) {
    if (auto loaded = engine_->config.views->Load(); !loaded) {
      std::fprintf(stderr, "failed to load views: %s\n", loaded.error().Message().c_str());
    }
  }
}

// Stops the server while the engine and its router still exist; the members are destroyed only
// afterwards.
App::~App() { Shutdown(); }

void App::Static(std::string prefix, std::filesystem::path root, StaticOptions options) {
  engine_->statics.Mount(std::move(prefix), std::move(root), options.immutable);
}

bool App::TakesFirstSegment(std::string_view segment) const {
  return engine_->statics.TakesFirstSegment(segment) || engine_->router.TakesFirstSegment(segment);
}

void App::Use(Handler middleware) { engine_->router.AddMiddleware("", std::move(middleware)); }

void App::Use(std::string prefix, Handler middleware) {
  engine_->router.AddMiddleware(std::move(prefix), std::move(middleware));
}

void App::Use(HeadGuard guard) {
  engine_->router.AddMiddleware("", std::move(guard.handler), true);
}

void App::Use(std::string prefix, HeadGuard guard) {
  engine_->router.AddMiddleware(std::move(prefix), std::move(guard.handler), true);
}

errors::Result<uint16_t> App::Start(std::string_view address) {
  if (engine_->server) return errors::Fail("already listening");
  engine_->server = std::make_unique<detail::Server>(*engine_);
  auto port = engine_->server->Start(address);
  // Dropping the server after a failed start lets the caller try again, for example on another
  // port.
  if (!port) engine_->server.reset();
  return port;
}

errors::Status App::Listen(std::string_view address) {
  auto port = Start(address);
  if (!port) return errors::Fail(port.error());
  engine_->server->Wait();
  return {};
}

void App::Shutdown() {
  if (engine_->server) engine_->server->Stop();
}

bool App::Drain(std::chrono::milliseconds timeout) {
  // Without a server there are no connections to wait for, so the drain counts as complete.
  return engine_->server ? engine_->server->Drain(timeout) : true;
}

bool App::Draining() const { return engine_->server && engine_->server->Draining(); }

errors::Status App::ReloadTls() {
  if (!engine_->tls) return errors::Fail("TLS is not on");
  return engine_->tls->Reload();
}

std::string App::Serve(std::string_view raw_request) { return engine_->ServeRaw(raw_request); }

const Config& App::GetConfig() const { return engine_->config; }

}  // namespace web
