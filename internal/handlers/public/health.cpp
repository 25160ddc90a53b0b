#include "internal/handlers/public/health.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace handler {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kProbeLocal = "handler.probe";

void Answer(web::Ctx& ctx, int status, std::string body) {
  ctx.SetLocals(std::string(kProbeLocal), true);
  ctx.Status(status);
  ctx.Set("Cache-Control", "no-store");
  ctx.SetBody(std::move(body), kPlainText);
}

}  // namespace

struct Readiness::State {
  State(Ping p, std::chrono::milliseconds b) : ping(std::move(p)), bound(b) {}

  const Ping ping;
  const std::chrono::milliseconds bound;
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool running = false;
  std::uint64_t finished = 0;  // pings finished so far
  bool answered = false;       // the last one's outcome
};

Readiness::Readiness(Ping ping, std::chrono::milliseconds bound)
    : state_(std::make_shared<State>(std::move(ping), bound)) {}

bool Readiness::DatabaseAnswers() const {
  const auto deadline = std::chrono::steady_clock::now() + state_->bound;
  std::unique_lock lock(state_->mutex);
  const std::uint64_t wanted = state_->finished + 1;
  if (!state_->running) {
    state_->running = true;
    std::thread([state = state_] {
      const bool answered =
          state->ping(context::Context::Background().WithTimeout(state->bound)).has_value();
      std::lock_guard done(state->mutex);
      state->answered = answered;
      state->running = false;
      ++state->finished;
      state->finished_cv.notify_all();
    }).detach();
  }
  const bool in_time =
      state_->finished_cv.wait_until(lock, deadline, [&] { return state_->finished >= wanted; });
  return in_time && state_->answered;
}

bool IsProbe(const web::Ctx& ctx) { return ctx.Locals(kProbeLocal) != nullptr; }

web::Handler HealthHandler() {
  return [](web::Ctx& ctx) -> errors::Status {
    Answer(ctx, 200, "ok");
    return {};
  };
}

web::Handler ReadyHandler(std::shared_ptr<const Readiness> readiness,
                          std::function<bool()> stopping) {
  return [readiness = std::move(readiness),
          stopping = std::move(stopping)](web::Ctx& ctx) -> errors::Status {
    const bool ready = !stopping() && readiness->DatabaseAnswers() && !stopping();
    if (ready) {
      Answer(ctx, 200, "ok");
    } else {
      Answer(ctx, 503, "not ready");
    }
    return {};
  };
}

}  // namespace handler
