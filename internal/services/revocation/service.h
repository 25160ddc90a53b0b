// Ending sessions across instances: a sign-out or password change enters its
// revocation in this instance's table at once, stores it and announces it on
// kChannel; the other instances enter what they hear, and load the stored
// rows at start and whenever they may have missed an announcement.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/revocation.h"
#include "internal/ports/admin.h"
#include "internal/ports/revocation.h"
#include "internal/services/revocation/table.h"

namespace revocation {

class Service final : public admin::RevocationService {
 public:
  Service(std::shared_ptr<Table> table, std::shared_ptr<const Store> store);

  // In this instance's table first, so that it holds here even when the
  // store fails; the store's failure is returned.
  errors::Status Revoke(const context::Context& ctx,
                        const models::Revocation& revocation) const override;
  // Enters every stored revocation.
  errors::Status Load(const context::Context& ctx) const;
  // Enters an announcement heard on kChannel; a malformed one changes nothing.
  errors::Status Apply(std::string_view notice) const;

  bool IsRevoked(std::string_view username, std::int64_t exp) const {
    return table_->IsRevoked(username, exp);
  }

 private:
  std::shared_ptr<Table> table_;
  std::shared_ptr<const Store> store_;
};

// The announcement: {"name":"author","exp":1766300000} for a sign-out,
// {"name":"author","issued_before_us":1766300000123456} (microseconds since
// the epoch) for a password change.
std::string EncodeNotice(const models::Revocation& revocation);
errors::Result<models::Revocation> DecodeNotice(std::string_view notice);

}  // namespace revocation
