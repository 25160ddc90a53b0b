// Reads and writes the table "user": the administrator accounts.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/user.h"
#include "internal/repositories/db.h"

namespace repositories {

class UserRepository {
 public:
  virtual ~UserRepository() = default;
  // The account with exactly this name; "get: sql: no rows in result set"
  // when there is none.
  virtual errors::Result<models::User> Get(const context::Context& ctx,
                                           std::string_view username) const = 0;
  // Stores the name and the password hash as given; the new account's id.
  virtual errors::Result<std::uint64_t> Add(const context::Context& ctx, std::string_view username,
                                            std::string_view password_hash) const = 0;
  // Writes the hash and sets updated_at to the current time.
  virtual errors::Status UpdatePassword(const context::Context& ctx, std::uint64_t id,
                                        std::string_view password_hash) const = 0;
};

std::shared_ptr<UserRepository> InitUserRepository(std::shared_ptr<const DB> db);
std::shared_ptr<UserRepository> InitUserRepository(std::shared_ptr<const db::DB> db);

}  // namespace repositories
