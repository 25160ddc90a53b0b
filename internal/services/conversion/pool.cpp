#include "internal/services/conversion/pool.h"

#include <utility>

#include "common/markdown/markdown.h"

namespace conversion {

Pool::Pool(Limits limits) : limits_(limits) {}

Pool::Slot::~Slot() {
  if (pool_ != nullptr) pool_->Release();
}

std::optional<Pool::Slot> Pool::TakeSlot(std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  if (!freed_.wait_for(lock, wait, [this] { return busy_ < limits_.slots; })) return std::nullopt;
  ++busy_;
  return Slot(this);
}

void Pool::Release() const {
  {
    const std::lock_guard lock(mutex_);
    --busy_;
  }
  freed_.notify_one();
}

errors::Result<std::string> Pool::ToHTML(std::string_view source) const {
  if (source.size() > limits_.max_source_bytes) {
    return errors::Fail(errors::Error("markdown source of " + std::to_string(source.size()) +
                                      " bytes, past " + std::to_string(limits_.max_source_bytes))
                            .WithKind(admin::kErrSourceTooLarge));
  }
  const auto slot = TakeSlot(limits_.wait);
  if (!slot) {
    return errors::Fail(
        errors::Error("no markdown conversion slot free").WithKind(admin::kErrConversionBusy));
  }
  return markdown::ToHTML(source);
}

}  // namespace conversion
