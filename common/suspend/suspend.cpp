/*
 * Stores a Suspender in a context under a key type private to this namespace, so other code
 * reaches it only through With, Here and Offload.
 */
#include "common/suspend/suspend.h"

#include <any>

namespace suspend {
namespace {
struct Key {};
}  // namespace

Suspender* Here(const context::Context& ctx) {
  const std::any* value = ctx.Value<Key>();
  if (value == nullptr) return nullptr;
  // The cast must name exactly the type With stores; std::any_cast throws on another.
  Suspender* suspender = std::any_cast<const std::shared_ptr<Suspender>&>(*value).get();
  return suspender != nullptr && suspender->Here() ? suspender : nullptr;
}

void Offload(const context::Context& ctx, const std::function<void()>& work) {
  if (Suspender* fiber = Here(ctx)) {
    fiber->RunElsewhere(work);
  } else {
    work();
  }
}

context::Context With(const context::Context& ctx, std::shared_ptr<Suspender> suspender) {
  return ctx.WithValue<Key>(std::move(suspender));
}

}  // namespace suspend
