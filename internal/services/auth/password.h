// bcrypt password hashes in the "$2a$10$..." modular form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/errors/errors.h"

namespace auth {

// bcrypt reads no further than this many bytes of a password.
inline constexpr std::size_t kMaxPasswordBytes = 72;
inline constexpr int kBcryptCost = 10;

// A fresh hash of `password` with a new random 16-byte salt.
errors::Result<std::string> HashPassword(std::string_view password);

// Whether `password` hashes to `hash` under the hash's own cost and salt. A
// hash that is not a bcrypt hash never matches.
bool PasswordMatches(std::string_view password, std::string_view hash);

}  // namespace auth
