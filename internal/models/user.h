// A stored administrator account: one row of "user".
#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace models {

struct User {
  std::uint64_t ID = 0;
  std::string Username;
  std::string Password;  // the password hash, never a plain password
  std::chrono::system_clock::time_point CreatedAt;
  std::chrono::system_clock::time_point UpdatedAt;

  static constexpr std::array<std::string_view, 5> kColumns = {"id", "username", "password",
                                                               "created_at", "updated_at"};

  friend bool operator==(const User&, const User&) = default;
};
BOOST_DESCRIBE_STRUCT(User, (), (ID, Username, Password, CreatedAt, UpdatedAt))

}  // namespace models
