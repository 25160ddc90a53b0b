/*
 * Builds compact JWTs from JSON texts that are never parsed, so malformed or duplicate members go
 * into the token unchanged. SignHs256 encodes header and claims, has Hmac sign the encoded text
 * and appends the raw MAC, encoded again by Base64Url. GoodToken runs the same path with a fixed
 * header and an expiry based on NowSeconds.
 */
#include "tests/e2e/tokens.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <stdexcept>

namespace e2e {

// Writes no padding: one leftover byte becomes two characters and two become three, so "M" gives
// "TQ" and empty input gives "".
std::string Base64Url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Plain char may be signed; without the cast a byte of 0x80 or more would sign-extend and spoil
  // the bits above it.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // Written as an addition because size() - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  if (bytes.size() - i == 1) {
    const unsigned n = byte(i) << 16;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
  } else if (bytes.size() - i == 2) {
    const unsigned n = (byte(i) << 16) | (byte(i + 1) << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
  }
  return out;
}

std::string Hmac(std::string_view digest, std::string_view key, std::string_view data) {
  // The lookup needs a null-terminated name, which a string_view doesn't promise.
  const EVP_MD* md = EVP_get_digestbyname(std::string(digest).c_str());
  if (md == nullptr) throw std::runtime_error("unknown digest " + std::string(digest));
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(md, key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
           &length) == nullptr) {
    throw std::runtime_error("HMAC failed");
  }
  // Built with the explicit length, since a raw MAC may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string SignHs256(std::string_view header_json, std::string_view claims_json,
                      std::string_view key) {
  const std::string input = Base64Url(header_json) + "." + Base64Url(claims_json);
  return input + "." + Base64Url(Hmac("sha256", key, input));
}

long long NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string GoodToken(std::string_view key) {
  return SignHs256(R"({"alg":"HS256","typ":"JWT"})",
                   R"({"exp":)" + std::to_string(NowSeconds() + 3600) + R"(,"name":"author"})",
                   key);
}

}  // namespace e2e
