// The signed links of the subscription letters: a token names its purpose,
// the address and when it stops being valid, under an HMAC-SHA-256 of the
// subscriptions' own secret (never the sign-in key), so a link can neither
// be forged nor turned to another purpose or address.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace subscriptions {

enum class Purpose : std::uint8_t { kConfirm, kUnsubscribe };

enum class TokenProblem : std::uint8_t { kMalformed, kForged, kWrongPurpose, kExpired };

using Clock = std::chrono::system_clock;

// A URL-safe token; `expires` empty: valid for good (an unsubscribe link in
// a letter must work however old the letter is).
std::string SignToken(std::string_view secret, Purpose purpose, std::string_view address,
                      std::optional<Clock::time_point> expires);

// The address a token was signed for, when it is genuine, of `purpose`
// and not expired at `now`.
std::expected<std::string, TokenProblem> VerifyToken(std::string_view secret, Purpose purpose,
                                                     std::string_view token, Clock::time_point now);

}  // namespace subscriptions
