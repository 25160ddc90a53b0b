// Where the revocations of sessions are kept and announced, declared below
// the revocation service and the repository that answers it.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/revocation.h"

namespace revocation {

// The LISTEN/NOTIFY channel of revocations.
inline constexpr std::string_view kChannel = "velmora_revocation";

// Where revocations are kept: the table token_revocation.
class Store {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~Store() = default;
  // In one statement: keeps `revocation` until `expires_at`, forgets the rows
  // expired by `now` and sends `notice` on kChannel.
  virtual errors::Status Add(const context::Context& ctx, const models::Revocation& revocation,
                             TimePoint expires_at, TimePoint now,
                             std::string_view notice) const = 0;
  // Every row not expired by `now`.
  virtual errors::Result<std::vector<models::Revocation>> GetLive(const context::Context& ctx,
                                                                  TimePoint now) const = 0;
};

}  // namespace revocation
