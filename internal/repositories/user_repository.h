// Reads and writes the table "user": the administrator accounts.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/user.h"
#include "internal/ports/admin.h"
#include "internal/repositories/db.h"

namespace repositories {

class UserRepository final : public admin::UserRepository {
 public:
  explicit UserRepository(std::shared_ptr<const DB> db);

  // The account with exactly this name; "get: sql: no rows in result set"
  // when there is none.
  errors::Result<models::User> Get(const context::Context& ctx,
                                   std::string_view username) const override;
  // Stores the name and the password hash as given; the new account's id.
  errors::Result<std::uint64_t> Add(const context::Context& ctx, std::string_view username,
                                    std::string_view password_hash) const;
  // Writes the hash and sets updated_at to the current time.
  errors::Status UpdatePassword(const context::Context& ctx, std::uint64_t id,
                                std::string_view password_hash) const override;

 private:
  std::shared_ptr<const DB> db_;
};

std::shared_ptr<UserRepository> InitUserRepository(std::shared_ptr<const DB> db);

}  // namespace repositories
