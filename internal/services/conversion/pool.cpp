#include "internal/services/conversion/pool.h"

#include <utility>

#include "common/markdown/markdown.h"

namespace conversion {

Pool::Pool(Limits limits, Converter convert)
    : limits_(limits),
      convert_(convert ? std::move(convert) : Converter([](std::string_view source) {
        return markdown::ToHTML(source);
      })) {
  const size_t threads = limits_.threads > 0 ? limits_.threads : 1;
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    workers_.emplace_back([this](std::stop_token stop) { Work(stop); });
  }
}

Pool::~Pool() {
  for (auto& worker : workers_) worker.request_stop();
  queued_.notify_all();
}

void Pool::Work(std::stop_token stop) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      if (!queued_.wait(lock, stop, [this] { return !jobs_.empty(); })) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job.result.set_value(convert_(job.source));
    } catch (...) {
      job.result.set_exception(std::current_exception());
    }
  }
}

size_t Pool::Queued() const {
  const std::lock_guard lock(mutex_);
  return jobs_.size();
}

errors::Result<std::string> Pool::ToHTML(std::string_view source) const {
  if (source.size() > limits_.max_source_bytes) {
    return errors::Fail(errors::Error("markdown source of " + std::to_string(source.size()) +
                                      " bytes, past " + std::to_string(limits_.max_source_bytes))
                            .WithKind(admin::kErrSourceTooLarge));
  }
  std::future<std::string> result;
  {
    const std::lock_guard lock(mutex_);
    if (jobs_.size() >= limits_.queue) {
      return errors::Fail(
          errors::Error("markdown conversions busy: " + std::to_string(jobs_.size()) + " waiting")
              .WithKind(admin::kErrConversionBusy));
    }
    jobs_.push_back(Job{source, {}});
    result = jobs_.back().result.get_future();
  }
  queued_.notify_one();
  try {
    return result.get();
  } catch (const std::exception& e) {
    return errors::Fail(std::string("markdown conversion: ") + e.what());
  }
}

}  // namespace conversion
