// Markdown conversion within a memory bound: the converter's tree takes
// about 170 times its source, so sources are capped and conversions run on
// a few threads of their own, one at a time each. The allocator keeps what
// a thread's conversions freed for that thread, so conversions spread over
// every handler thread would each leave their peak resident; on two threads
// the process holds at most two.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/ports/admin.h"

namespace conversion {

struct Limits {
  // Threads that convert, each one source at a time.
  size_t threads = 2;
  // Sources waiting for a thread; one more is refused as busy at once.
  size_t queue = 8;
  // 512 KiB: about 90 MB of tree at worst, far past any article.
  size_t max_source_bytes = 512 * 1024;
};

class Pool final : public admin::MarkdownService {
 public:
  using Converter = std::function<std::string(std::string_view)>;

  // `convert` is the Markdown converter; tests give one they can hold.
  explicit Pool(Limits limits = {}, Converter convert = {});
  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The HTML of `source`, converted on one of the pool's threads; the
  // caller waits for it.
  errors::Result<std::string> ToHTML(std::string_view source) const override;
  size_t MaxSourceBytes() const override { return limits_.max_source_bytes; }
  // Sources waiting for a thread now.
  size_t Queued() const;

 private:
  struct Job {
    std::string_view source;  // the caller's, which waits for the result
    std::promise<std::string> result;
  };

  void Work(std::stop_token stop);

  const Limits limits_;
  const Converter convert_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any queued_;
  mutable std::deque<Job> jobs_;
  std::vector<std::jthread> workers_;  // last: stopped and joined first
};

}  // namespace conversion
