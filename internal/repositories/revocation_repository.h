// Reads and writes the table token_revocation: the sessions that sign-out
// and password changes ended, announced on the revocation channel.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "internal/models/revocation.h"
#include "internal/ports/revocation.h"
#include "internal/repositories/db.h"

namespace repositories {

class RevocationRepository final : public revocation::Store {
 public:
  explicit RevocationRepository(std::shared_ptr<const DB> db);

  errors::Status Add(const context::Context& ctx, const models::Revocation& revocation,
                     TimePoint expires_at, TimePoint now, std::string_view notice) const override;
  errors::Result<std::vector<models::Revocation>> GetLive(const context::Context& ctx,
                                                          TimePoint now) const override;

 private:
  std::shared_ptr<const DB> db_;
};

std::shared_ptr<RevocationRepository> InitRevocationRepository(std::shared_ptr<const DB> db);

}  // namespace repositories
