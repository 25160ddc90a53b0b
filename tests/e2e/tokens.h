// Hand-made authentication tokens for the end-to-end suites: built with
// OpenSSL directly, so a forged token can differ from a good one in exactly
// one byte, header member or claim.
#pragma once

#include <string>
#include <string_view>

namespace e2e {

std::string Base64Url(std::string_view bytes);

// The raw HMAC of `data` under `key` with "sha256", "sha384" or "sha512".
std::string Hmac(std::string_view digest, std::string_view key, std::string_view data);

// "<b64(header)>.<b64(claims)>" signed with HMAC-SHA-256 under `key`; the
// JSON texts are used exactly as given, duplicates and all.
std::string SignHs256(std::string_view header_json, std::string_view claims_json,
                      std::string_view key);

// A token the server accepts: HS256 under `key`, "exp" an hour from now.
std::string GoodToken(std::string_view key);

// Seconds since the epoch, now.
long long NowSeconds();

}  // namespace e2e
