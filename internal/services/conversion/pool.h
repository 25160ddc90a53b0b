// Markdown conversion within a memory bound: the converter's tree takes
// about 170 times its source, so sources are capped and only a few
// conversions run at once; the others wait a little for their turn.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/ports/admin.h"

namespace conversion {

struct Limits {
  // At most this many conversions at once.
  size_t slots = 2;
  // 512 KiB: about 90 MB of tree at worst, far past any article.
  size_t max_source_bytes = 512 * 1024;
  // How long a conversion waits for a slot before it is refused as busy.
  std::chrono::milliseconds wait = std::chrono::seconds(10);
};

class Pool final : public admin::MarkdownService {
 public:
  explicit Pool(Limits limits = {});

  // A slot, held until it is destroyed.
  class Slot {
   public:
    Slot(Slot&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    friend class Pool;
    explicit Slot(const Pool* pool) : pool_(pool) {}
    const Pool* pool_;
  };
  // A free slot, waiting at most `wait` for one.
  std::optional<Slot> TakeSlot(std::chrono::milliseconds wait) const;

  // The HTML of `source`, converted in a slot.
  errors::Result<std::string> ToHTML(std::string_view source) const override;
  size_t MaxSourceBytes() const override { return limits_.max_source_bytes; }

 private:
  void Release() const;

  const Limits limits_;
  mutable std::mutex mutex_;
  mutable std::condition_variable freed_;
  mutable size_t busy_ = 0;
};

}  // namespace conversion
