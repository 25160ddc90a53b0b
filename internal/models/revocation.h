// An ended session: one row of token_revocation. A sign-out ends one token
// (its user and "exp", which together name it, since the claims hold nothing
// else); a password change ends every token of the user issued before it.
#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace models {

struct Revocation {
  std::string Username;
  std::optional<std::int64_t> TokenExp;                               // sign-out
  std::optional<std::chrono::system_clock::time_point> IssuedBefore;  // password change

  static Revocation Token(std::string username, std::int64_t exp) {
    return {std::move(username), exp, std::nullopt};
  }
  static Revocation Before(std::string username, std::chrono::system_clock::time_point at) {
    return {std::move(username), std::nullopt, at};
  }

  static constexpr std::array<std::string_view, 3> kColumns = {"username", "token_exp",
                                                               "issued_before"};

  friend bool operator==(const Revocation&, const Revocation&) = default;
};
BOOST_DESCRIBE_STRUCT(Revocation, (), (Username, TokenExp, IssuedBefore))

}  // namespace models
