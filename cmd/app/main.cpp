// The server's entry point: build every service, build the HTTP application
// on them, then serve until the process is killed.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <span>
#include <string>

#include "common/errors/errors.h"
#include "common/logger/logger.h"
#include "internal/server/server.h"
#include "internal/service_provider/sp.h"
#include "internal/services/config/config.h"

namespace {

// One plain line on standard error, "YYYY/MM/DD HH:MM:SS <text>", then exit 1.
[[noreturn]] void Fatal(const errors::Error& err) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s %s\n", stamp, err.Message().c_str());
  std::fflush(stderr);
  // _Exit skips the exit handlers: give records queued for mail their chance.
  logger::Shutdown();
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<const char* const> args(argv + 1, static_cast<std::size_t>(argc - 1));
  auto provider = service_provider::Init(args);
  if (!provider) Fatal(provider.error());

  auto app = server::Init(**provider);
  if (!app) Fatal(app.error());

  // An empty APP_HOST gives ":port": every IPv4 interface.
  const auto& settings = *(*provider)->ConfigService();
  const auto served = (*app)->Listen(settings.AppHost() + ":" + std::to_string(settings.AppPort()));
  if (!served) Fatal(served.error());
  return 0;
}
