// Probes for a balancer or an orchestrator: /healthz answers while the
// process serves, /readyz while its database answers and it is not stopping.
// Both are plain text that nothing may keep.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "common/web/ctx.h"

namespace handler {

// Whether the database answers a ping within a bound. At most one ping runs
// at a time: probes of a database that stopped answering wait for the one
// already out instead of piling up threads and connections behind it.
class Readiness {
 public:
  using Ping = std::function<errors::Status(const context::Context&)>;
  Readiness(Ping ping, std::chrono::milliseconds bound);

  // True when a ping finished within the bound from now and succeeded.
  bool DatabaseAnswers() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the ping's thread, which may outlive this
};

// 200 "ok".
web::Handler HealthHandler();
// True for a request that one of the probes answered; the access log leaves
// those out, since a balancer probes all the time.
bool IsProbe(const web::Ctx& ctx);
// 200 "ok" while the database answers; 503 "not ready" when it does not, or
// once `stopping` says that shutdown has begun.
web::Handler ReadyHandler(std::shared_ptr<const Readiness> readiness,
                          std::function<bool()> stopping);

}  // namespace handler
