#include "common/web/basicauth.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <memory>

#include "common/web/text.h"

namespace web::basicauth {
namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with padding, nothing else.
std::optional<std::string> DecodeBase64(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int values[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = in[i + j];
      if (c == '=' && last && j >= 2) {
        values[j] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after '='
      values[j] = Base64Value(c);
      if (values[j] < 0) return std::nullopt;
    }
    const uint32_t n = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
    out.push_back(static_cast<char>(n >> 16));
    if (padding < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest Sha256(std::string_view text) {
  Digest digest;
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

// Equal-length digests make the comparison independent of the lengths too.
bool SecureEqual(std::string_view a, std::string_view b) {
  const Digest da = Sha256(a);
  const Digest db = Sha256(b);
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> ParseAuthorization(std::string_view header) {
  constexpr std::string_view kScheme = "basic ";
  if (!StartsWithIgnoreCase(header, kScheme)) return std::nullopt;
  const auto decoded = DecodeBase64(TrimSpace(header.substr(kScheme.size())));
  if (!decoded) return std::nullopt;
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(decoded->substr(0, colon), decoded->substr(colon + 1));
}

Handler New(Config config) {
  auto settings = std::make_shared<const Config>(std::move(config));
  return [settings](Ctx& ctx) -> errors::Status {
    if (const auto credentials = ParseAuthorization(ctx.Get("Authorization"))) {
      bool ok = false;
      for (const auto& [user, password] : settings->users) {
        // Every entry is compared, so the time does not tell which user exists.
        const bool match =
            SecureEqual(user, credentials->first) & SecureEqual(password, credentials->second);
        ok = ok || match;
      }
      if (ok) {
        ctx.SetLocals("username", credentials->first);
        return ctx.Next();
      }
    }
    ctx.Set("WWW-Authenticate", "basic realm=" + settings->realm);
    ctx.Status(401);
    ctx.SendString("Unauthorized");
    return {};
  };
}

}  // namespace web::basicauth
