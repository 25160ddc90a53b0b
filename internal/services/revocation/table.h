// The revocations an instance knows, in memory, so that checking a token
// costs no statement. Safe for use from any number of threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "internal/models/revocation.h"

namespace revocation {

class Table {
 public:
  using Clock = std::chrono::system_clock;
  using NowFunc = std::function<Clock::time_point()>;

  // `lifetime` is JWT_LIFETIME: a token's issue time is its "exp" minus it.
  // `now` defaults to the system clock.
  explicit Table(std::chrono::nanoseconds lifetime, NowFunc now = {});

  // Adding a revocation twice, or one that is already covered, changes
  // nothing; revocations are never taken back, only forgotten once every
  // token they end has expired anyway.
  void Add(const models::Revocation& revocation);

  // Whether the token of `username` with this "exp" was ended.
  bool IsRevoked(std::string_view username, std::int64_t exp) const;

  // When every token the revocation ends has expired: the row may go then.
  Clock::time_point ExpiresAt(const models::Revocation& revocation) const;

  Clock::time_point Now() const { return now_(); }

 private:
  struct User {
    std::optional<Clock::time_point> issued_before;
    std::set<std::int64_t> token_exps;
  };
  void ForgetExpiredLocked(User& user) const;

  const std::chrono::nanoseconds lifetime_;
  const NowFunc now_;
  mutable std::shared_mutex mu_;
  std::map<std::string, User, std::less<>> users_;
};

}  // namespace revocation
