#include "internal/services/delivery/service.h"

#include <algorithm>
#include <cstdio>

#include "common/logger/logger.h"

namespace delivery {
namespace {

// A statement of the queue's that takes longer is given up and tried again.
constexpr auto kStatementTimeout = std::chrono::seconds(30);

std::string RandomOwner() {
  std::random_device device;
  std::uniform_int_distribution<std::uint64_t> pick;
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(pick(device)));
  return name;
}

}  // namespace

Service::Service(std::shared_ptr<const Store> store, Senders senders, Options options)
    : store_(std::move(store)), senders_(std::move(senders)), options_(std::move(options)) {
  if (options_.owner.empty()) options_.owner = RandomOwner();
  options_.limits.kinds.clear();
  for (const auto& [kind, sender] : senders_) options_.limits.kinds.push_back(kind);
  if (options_.renew_every <= std::chrono::milliseconds::zero()) {
    options_.renew_every = std::max(options_.limits.lease / 3, std::chrono::milliseconds(1));
  }
  std::random_device device;
  threads_.emplace_back([this](const std::stop_token& stop) { RenewLeases(stop); });
  for (std::uint32_t i = 0; i < std::max<std::uint32_t>(options_.workers, 1); ++i) {
    const unsigned seed = device();
    threads_.emplace_back([this, seed](const std::stop_token& stop) { Work(stop, seed); });
  }
}

Service::~Service() {
  for (std::jthread& thread : threads_) thread.request_stop();
  cancel_.Cancel();
  threads_.clear();
}

void Service::Wake() {
  {
    std::lock_guard lock(mu_);
    ++wakes_;
  }
  woken_.notify_all();
}

void Service::Sleep(const std::stop_token& stop, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  const std::uint64_t seen = wakes_;
  woken_.wait_for(lock, stop, wait, [&] { return wakes_ != seen; });
}

void Service::Work(const std::stop_token& stop, unsigned seed) {
  std::mt19937_64 random(seed);
  while (!stop.stop_requested()) {
    const context::Context ctx =
        context::Context::Background().WithCancel(cancel_).WithTimeout(kStatementTimeout);
    auto claimed = store_->Claim(ctx, options_.owner, options_.limits);
    if (!claimed) {
      if (!stop.stop_requested()) logger::Warnf(ctx, "delivery: %s", claimed.error().Message());
      Sleep(stop, options_.idle_wait);
      continue;
    }
    if (claimed->empty()) {
      Sleep(stop, options_.idle_wait);
      continue;
    }
    // What was claimed is sent even when a stop came meanwhile: the lease
    // would hold it back from every other worker until it lapsed.
    for (const models::Delivery& row : *claimed) Deliver(row, random);
  }
}

void Service::Deliver(const models::Delivery& row, std::mt19937_64& random) const {
  const context::Context send_ctx =
      context::Context::Background().WithCancel(cancel_).WithTimeout(kStatementTimeout);
  const auto sender = senders_.find(row.Kind);
  errors::Status sent =
      sender == senders_.end()
          ? errors::Fail(errors::Error("no sender for " + row.Kind).WithKind(kPermanent))
          : sender->second->Send(send_ctx, row);
  // Not cut short by the stop: a message that went out must be marked, or
  // another instance sends it again once the lease lapses.
  const context::Context ctx = context::Context::Background().WithTimeout(kStatementTimeout);
  errors::Result<bool> marked = true;
  if (sent) {
    marked = store_->MarkSent(ctx, row.ID, options_.owner);
  } else if (errors::Is(sent.error(), kPermanent)) {
    marked = store_->MarkFailed(ctx, row.ID, options_.owner, sent.error().Message());
  } else {
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now() - row.CreatedAt);
    const double unit = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    const auto wait = NextWait(options_.backoff, row.Attempts, age, unit);
    marked = wait ? store_->MarkRetry(ctx, row.ID, options_.owner, *wait, sent.error().Message())
                  : store_->MarkFailed(ctx, row.ID, options_.owner,
                                       "gave up after " + std::to_string(row.Attempts) +
                                           " attempts: " + sent.error().Message());
  }
  // A row whose mark is lost comes back when its lease lapses: sent again,
  // never dropped.
  if (!marked) {
    logger::Warnf(ctx, "delivery %v: mark: %s", row.ID, marked.error().Message());
  } else if (!*marked) {
    logger::Warnf(ctx, "delivery %v: the lease lapsed before the mark", row.ID);
  }
}

void Service::RenewLeases(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    Sleep(stop, options_.renew_every);
    if (stop.stop_requested()) break;
    const context::Context ctx =
        context::Context::Background().WithCancel(cancel_).WithTimeout(kStatementTimeout);
    if (auto renewed = store_->Renew(ctx, options_.owner, options_.limits.lease); !renewed) {
      logger::Warnf(ctx, "delivery: renew leases: %s", renewed.error().Message());
    }
  }
}

}  // namespace delivery
