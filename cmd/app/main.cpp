// The server's entry point: build every service, build the HTTP application
// on them, then serve until a stop signal, and stop gracefully.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "common/context/context.h"
#include "common/db/db.h"
#include "common/errors/errors.h"
#include "common/logger/logger.h"
#include "internal/server/redirect.h"
#include "internal/server/server.h"
#include "internal/service_provider/sp.h"
#include "internal/services/config/config.h"

namespace {

constexpr int kMmapThreshold = 128 * 1024;

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kDefaultShutdownTimeout = std::chrono::seconds(10);
// After the timeout, cancelled requests still have to return; one stuck where
// cancellation does not reach (a database that stopped answering) must not
// keep the process alive past this.
constexpr std::chrono::milliseconds kStopGrace = std::chrono::seconds(5);

// One plain line on standard error, "YYYY/MM/DD HH:MM:SS <text>", then exit 1.
[[noreturn]] void Fatal(const errors::Error& err) {
  // Written here, not queued: it must come out, after the records before it.
  logger::Flush();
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

// The signals that ask for a graceful stop. They are blocked before any
// thread starts, so every thread inherits the mask and only sigwait takes
// them.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Returns on the first stop signal; from then on a second one ends the
// process at once, as it would without a handler.
void AwaitStopSignal(const sigset_t& set) {
  int first = 0;
  sigwait(&set, &first);
  std::thread([set] {
    int second = 0;
    sigwait(&set, &second);
    signal(second, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(second);
    std::_Exit(128 + second);
  }).detach();
}

std::chrono::milliseconds ShutdownTimeout(const config::Service& settings) {
  const auto set =
      std::chrono::duration_cast<std::chrono::milliseconds>(settings.ShutdownTimeout());
  return set > std::chrono::milliseconds::zero() ? set : kDefaultShutdownTimeout;
}

// Requests in flight finish within the timeout, then the pool closes and
// the log sinks get what is left of it for queued mail.
void StopGracefully(web::App& app, const service_provider::ServiceProvider& provider) {
  const auto timeout = ShutdownTimeout(*provider.ConfigService());
  const auto deadline = Clock::now() + timeout;
  std::thread([deadline] {
    std::this_thread::sleep_until(deadline + kStopGrace);
    std::fputs("shutdown: still not done past its timeout; exiting\n", stderr);
    std::_Exit(1);
  }).detach();
  if (!app.Drain(timeout)) {
    logger::Warnf(context::Context::Background(),
                  "shutdown: requests still running after %d ms were ended", timeout.count());
  }
  (void)provider.Database()->Close();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  logger::Shutdown(std::max(left, std::chrono::milliseconds::zero()));
  std::fflush(nullptr);
}

sigset_t HangupSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  return set;
}

// SIGHUP reloads the TLS certificate and key. It is blocked before any
// thread starts, so that every thread inherits the mask and only this one
// takes it. Without TLS there is nothing to reload, and a hang-up must not
// end the server: the service unit's reload sends one.
class HangupReloader {
 public:
  static void BlockInEveryThread() {
    const sigset_t set = HangupSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }

  HangupReloader(web::App& app, bool tls) {
    const sigset_t set = HangupSet();
    thread_ = std::thread([this, &app, set, tls] {
      int signal = 0;
      while (sigwait(&set, &signal) == 0 && !stopping_) {
        const auto background = context::Context::Background();
        if (!tls) {
          logger::Info(background, "SIGHUP: nothing to reload without TLS");
        } else if (auto reloaded = app.ReloadTls(); !reloaded) {
          logger::Error(background, "reload TLS certificate: " + reloaded.error().Message());
        } else {
          logger::Info(background, "TLS certificate reloaded");
        }
      }
    });
  }
  ~HangupReloader() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    pthread_kill(thread_.native_handle(), SIGHUP);
    thread_.join();
  }
  HangupReloader(const HangupReloader&) = delete;
  HangupReloader& operator=(const HangupReloader&) = delete;

 private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// HTTP_REDIRECT_PORT: browsers that come in clear text are sent to https://.
std::unique_ptr<web::App> StartRedirect(const config::Service& settings) {
  if (settings.HTTPRedirectPort() == 0) return nullptr;
  auto app = server::NewRedirectApp(settings);
  const auto served =
      app->Start(settings.AppHost() + ":" + std::to_string(settings.HTTPRedirectPort()));
  if (!served) Fatal(served.error());
  return app;
}

}  // namespace

int main(int argc, char** argv) {
  // Big blocks (a page of a thousand previews is rendered anew every second,
  // on whichever thread asks) come from mmap and go back when freed; left to
  // move its threshold, malloc keeps them in each thread's arena, and the
  // resident size ends up that of the busiest moment of every arena.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): called before any other thread starts
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  const sigset_t stop_signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  HangupReloader::BlockInEveryThread();
  const std::span<const char* const> args(argv + 1, static_cast<std::size_t>(argc - 1));
  auto provider = service_provider::Init(args);
  if (!provider) Fatal(provider.error());

  auto app = server::Init(**provider);
  if (!app) Fatal(app.error());

  // An empty APP_HOST gives ":port": every IPv4 interface.
  const auto& settings = *(*provider)->ConfigService();
  const HangupReloader reloader(**app, settings.TLSEnabled());
  const auto served = (*app)->Start(settings.AppHost() + ":" + std::to_string(settings.AppPort()));
  if (!served) Fatal(served.error());
  const auto redirect = StartRedirect(settings);
  AwaitStopSignal(stop_signals);
  StopGracefully(**app, **provider);
  return 0;
}
