// Tokens through jwt::Verify under a fixed key and clock. Half the inputs are
// taken as a token as sent; the other half as a header and claims text that
// the harness signs itself, so the claims checks behind the signature are
// reached too. Base64url must keep its one-text-one-decoding promise.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/jwt/base64url.h"
#include "common/jwt/jwt.h"
#include "common/jwt/strict_json.h"

namespace {

constexpr std::string_view kKey = "fuzz-secret-key";
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1'700'000'000)};

std::string Signature(std::string_view signed_part) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()),
       reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), digest,
       &size);
  return jwt::Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

void CheckBase64Url(std::string_view text) {
  const auto decoded = jwt::Base64UrlDecode(text);
  if (decoded && jwt::Base64UrlEncode(*decoded) != text) __builtin_trap();
  const auto round_trip = jwt::Base64UrlDecode(jwt::Base64UrlEncode(text));
  if (!round_trip || *round_trip != text) __builtin_trap();
}

void CheckVerify(std::string_view token) {
  const auto claims = jwt::Verify(token, kKey, kNow);
  if (!claims) return;
  // Accepted: the signature must be the key's, and the claims what was signed.
  const size_t last_dot = token.rfind('.');
  const size_t first_dot = token.find('.');
  if (last_dot == std::string_view::npos || first_dot == last_dot) __builtin_trap();
  if (token.substr(last_dot + 1) != Signature(token.substr(0, last_dot))) __builtin_trap();
  const auto claims_json =
      jwt::Base64UrlDecode(token.substr(first_dot + 1, last_dot - first_dot - 1));
  if (!claims_json) __builtin_trap();
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(*claims_json, ec);
  // Compared as text: Boost.JSON reads "0e999" as NaN, which equals nothing.
  if (ec || !parsed.is_object() ||
      boost::json::serialize(parsed) != boost::json::serialize(*claims)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    const std::string token = input.ConsumeRemainingBytesAsString();
    CheckBase64Url(token);
    (void)jwt::ParseObjectStrict(token);
    CheckVerify(token);
    return 0;
  }
  const std::string header = input.ConsumeRandomLengthString(256);
  const std::string claims = input.ConsumeRemainingBytesAsString();
  (void)jwt::ParseObjectStrict(claims);
  const std::string signed_part = jwt::Base64UrlEncode(header) + "." + jwt::Base64UrlEncode(claims);
  CheckVerify(signed_part + "." + Signature(signed_part));
  return 0;
}
