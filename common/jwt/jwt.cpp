/*
 * Builds and checks compact HS256 tokens. Signing joins the encoded header and claims with a dot,
 * runs the HMAC over that text and appends the encoded digest. Verifying goes through fixed steps:
 * length, segments, header, signature, claims, times; the first that fails names the error. Both
 * directions share the header test and the HMAC helper. The signature is checked over the encoded
 * text as received, so the JSON never has to be written out again in the same form.
 */
#include "common/jwt/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <boost/json/serialize.hpp>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/jwt/base64url.h"
#include "common/jwt/strict_json.h"

namespace jwt {
namespace {

constexpr std::string_view kAlgorithm = "HS256";
constexpr size_t kDigestSize = 32;

using Digest = std::array<unsigned char, kDigestSize>;

// The digest goes into the caller's own array; given a null output, HMAC() would use a static
// buffer shared between calls.
errors::Result<Digest> HmacSha256(std::string_view key, std::string_view data) {
  Digest digest{};
  unsigned int size = 0;
  // A non-null pointer even for the empty key, which HMAC() treats apart.
  const char* key_bytes = key.empty() ? "" : key.data();
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(),
           &size) == nullptr ||
      size != kDigestSize) {
    return errors::Fail("HMAC-SHA-256 failed");
  }
  return digest;
}

// The match is exact: "hs256", the number 256 and a missing member all fail. The type test must
// come before get_string().
bool NamesHs256(const boost::json::object& header) {
  const auto* alg = header.if_contains("alg");
  return alg != nullptr && alg->is_string() && alg->get_string() == kAlgorithm;
}

// -1, 0 or 1 as the JSON number `value` is before, at or after `second`;
// nothing when it is not a number.
std::optional<int> CompareWithSecond(const boost::json::value& value, int64_t second) {
  // A JSON number is held as one of three kinds, and each is compared in its own type so that
  // large integers lose no digits.
  if (value.is_int64()) {
    const int64_t v = value.get_int64();
    return v < second ? -1 : (v > second ? 1 : 0);
  }
  if (value.is_uint64()) {
    const uint64_t v = value.get_uint64();
    // A negative second lies before any unsigned value, and a value above the int64 range lies
    // after any second. Past this line both numbers compare as uint64_t.
    if (second < 0 || v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return 1;
    const auto s = static_cast<uint64_t>(second);
    return v < s ? -1 : (v > s ? 1 : 0);
  }
  if (value.is_double()) {
    const double v = value.get_double();
    // Fractions count: an exp of 1700000000.5 is still later than second 1700000000.
    const auto s = static_cast<double>(second);
    return v < s ? -1 : (v > s ? 1 : 0);
  }
  return std::nullopt;
}

// A claim that is absent passes; one that is present but no number, null included, is refused.
errors::Status CheckTimeClaims(const boost::json::object& claims,
                               std::chrono::system_clock::time_point now) {
  // Rounds down also before the epoch, where a plain cast would round toward zero: -0.5 s becomes
  // -1.
  const int64_t second = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (const auto* exp = claims.if_contains("exp")) {
    const auto order = CompareWithSecond(*exp, second);
    if (!order) return errors::Fail("exp claim is not a number");
    // Equality counts as expired here, while nbf and iat below accept the current second.
    if (*order <= 0) return errors::Fail("token is expired");
  }
  if (const auto* nbf = claims.if_contains("nbf")) {
    const auto order = CompareWithSecond(*nbf, second);
    if (!order) return errors::Fail("nbf claim is not a number");
    if (*order > 0) return errors::Fail("token is not valid yet");
  }
  if (const auto* iat = claims.if_contains("iat")) {
    const auto order = CompareWithSecond(*iat, second);
    if (!order) return errors::Fail("iat claim is not a number");
    if (*order > 0) return errors::Fail("token used before issued");
  }
  return {};
}

}  // namespace

errors::Result<std::string> Sign(const boost::json::object& header,
                                 const boost::json::object& claims, std::string_view key) {
  // A header naming another algorithm would make a token nobody can verify.
  if (!NamesHs256(header)) return errors::Fail("sign: header alg must be HS256");
  std::string token = Base64UrlEncode(boost::json::serialize(header));
  token += '.';
  token += Base64UrlEncode(boost::json::serialize(claims));
  // The HMAC must run now, while the token is just "<header>.<claims>"; the second dot is not
  // signed.
  const auto digest = HmacSha256(key, token);
  if (!digest) return errors::Fail(errors::Wrap(digest.error(), "sign"));
  token += '.';
  token += Base64UrlEncode(
      std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()));
  return token;
}

errors::Result<boost::json::object> Verify(std::string_view token, std::string_view key,
                                           std::chrono::system_clock::time_point now) {
  if (token.size() > kMaxTokenSize) return errors::Fail("token is too long");
  const size_t first_dot = token.find('.');
  // With no first dot, npos is passed on; npos + 1 would wrap to 0 and search from the start
  // again.
  const size_t second_dot =
      first_dot == std::string_view::npos ? first_dot : token.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos ||
      token.find('.', second_dot + 1) != std::string_view::npos) {
    return errors::Fail("token must have three segments");
  }
  // All four are views into `token`. For "aa.bb.cc" the dots are at 2 and 5, so the signed part is
  // "aa.bb" and the claims are the 2 characters from 3.
  const std::string_view signed_part = token.substr(0, second_dot);
  const std::string_view header_part = token.substr(0, first_dot);
  const std::string_view claims_part = token.substr(first_dot + 1, second_dot - first_dot - 1);
  const std::string_view signature_part = token.substr(second_dot + 1);

  const auto header_json = Base64UrlDecode(header_part);
  if (!header_json) return errors::Fail(errors::Wrap(header_json.error(), "malformed header"));
  const auto header = ParseObjectStrict(*header_json);
  if (!header) return errors::Fail(errors::Wrap(header.error(), "malformed header"));
  // Asked apart from the next test so that a missing alg and a wrong one give different errors.
  if (!header->contains("alg")) return errors::Fail("header has no alg");
  if (!NamesHs256(*header)) return errors::Fail("unexpected signing algorithm");

  // The signature is checked before the claims are read at all.
  if (signature_part.empty()) return errors::Fail("token has no signature");
  const auto signature = Base64UrlDecode(signature_part);
  if (!signature) return errors::Fail(errors::Wrap(signature.error(), "malformed signature"));
  const auto expected = HmacSha256(key, signed_part);
  if (!expected) return errors::Fail(errors::Wrap(expected.error(), "verify"));
  // The sizes must match first, since the comparison reads expected->size() bytes from both sides.
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how much
  // of a guess was right.
  if (signature->size() != expected->size() ||
      CRYPTO_memcmp(signature->data(), expected->data(), expected->size()) != 0) {
    return errors::Fail("signature is invalid");
  }

  const auto claims_json = Base64UrlDecode(claims_part);
  if (!claims_json) return errors::Fail(errors::Wrap(claims_json.error(), "malformed claims"));
  // Not const, so that the object can be moved out at the end.
  auto claims = ParseObjectStrict(*claims_json);
  if (!claims) return errors::Fail(errors::Wrap(claims.error(), "malformed claims"));
  if (const auto checked = CheckTimeClaims(*claims, now); !checked) {
    return errors::Fail(checked.error());
  }
  return std::move(*claims);
}

}  // namespace jwt
