#include "internal/services/subscriptions/token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <charconv>

#include "common/jwt/base64url.h"

namespace subscriptions {
namespace {

// Far past any address: a longer token is refused before it is decoded.
constexpr std::size_t kMaxToken = 1024;

char PurposeLetter(Purpose purpose) { return purpose == Purpose::kConfirm ? 'c' : 'u'; }

std::string Mac(std::string_view secret, std::string_view payload) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  static constexpr unsigned char kEmpty = 0;
  const void* key = secret.empty() ? &kEmpty : static_cast<const void*>(secret.data());
  HMAC(EVP_sha256(), key, static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), mac.data(), &size);
  return std::string(reinterpret_cast<const char*>(mac.data()), size);
}

}  // namespace

std::string SignToken(std::string_view secret, Purpose purpose, std::string_view address,
                      std::optional<Clock::time_point> expires) {
  const std::int64_t until =
      expires
          ? std::chrono::duration_cast<std::chrono::seconds>(expires->time_since_epoch()).count()
          : 0;
  // "c:1767225600:reader@example.com"; the address comes last, so whatever
  // it holds cannot be mistaken for the fields before it.
  const std::string payload = std::string(1, PurposeLetter(purpose)) + ":" + std::to_string(until) +
                              ":" + std::string(address);
  return jwt::Base64UrlEncode(payload) + "." + jwt::Base64UrlEncode(Mac(secret, payload));
}

std::expected<std::string, TokenProblem> VerifyToken(std::string_view secret, Purpose purpose,
                                                     std::string_view token,
                                                     Clock::time_point now) {
  if (token.size() > kMaxToken) return std::unexpected(TokenProblem::kMalformed);
  const auto dot = token.find('.');
  if (dot == std::string_view::npos) return std::unexpected(TokenProblem::kMalformed);
  const auto payload = jwt::Base64UrlDecode(token.substr(0, dot));
  const auto mac = jwt::Base64UrlDecode(token.substr(dot + 1));
  if (!payload || !mac) return std::unexpected(TokenProblem::kMalformed);
  const std::string expected = Mac(secret, *payload);
  if (mac->size() != expected.size() ||
      CRYPTO_memcmp(mac->data(), expected.data(), expected.size()) != 0) {
    return std::unexpected(TokenProblem::kForged);
  }
  // Signed by us, so well formed; checked all the same.
  const std::string_view fields(*payload);
  const auto second = fields.find(':', 2);
  if (fields.size() < 4 || fields[1] != ':' || second == std::string_view::npos) {
    return std::unexpected(TokenProblem::kMalformed);
  }
  if (fields[0] != PurposeLetter(purpose)) return std::unexpected(TokenProblem::kWrongPurpose);
  std::int64_t until = 0;
  const auto [end, ec] = std::from_chars(fields.data() + 2, fields.data() + second, until);
  if (ec != std::errc() || end != fields.data() + second) {
    return std::unexpected(TokenProblem::kMalformed);
  }
  if (until != 0 && now >= Clock::time_point(std::chrono::seconds(until))) {
    return std::unexpected(TokenProblem::kExpired);
  }
  return std::string(fields.substr(second + 1));
}

}  // namespace subscriptions
