/*
 * Builds a middleware handler that passes a request on only when its Authorization header holds a
 * configured user and password, and otherwise answers 401 with a challenge. New puts the settings
 * in a shared constant object that the handler captures. For each request the header is decoded
 * into a pair, which is compared with the configured entries through SHA-256 digests.
 */
#include "common/web/basicauth.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <memory>

#include "common/text/base64.h"
#include "common/web/text.h"

namespace web::basicauth {
namespace {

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
  // CRYPTO_memcmp reads all bytes whatever their content, unlike memcmp, which may stop at the
  // first difference.
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> ParseAuthorization(std::string_view header) {
  constexpr std::string_view kScheme = "basic ";
  if (!StartsWithIgnoreCase(header, kScheme)) return std::nullopt;
  const auto decoded = text::Base64Decode(TrimSpace(header.substr(kScheme.size())));
  if (!decoded) return std::nullopt;
  // Splits at the first colon, so a password may contain colons but a user name cannot: "ann:a:b"
  // gives "ann" and "a:b".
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
        // `&`, not `&&`: the password is compared even when the name differs.
        const bool match = (static_cast<int>(SecureEqual(user, credentials->first)) &
                            static_cast<int>(SecureEqual(password, credentials->second))) != 0;
        ok = ok || match;
      }
      if (ok) {
        // Set before Next so that the handlers further down the chain can read the name.
        ctx.SetLocals("username", credentials->first);
        return ctx.Next();
      }
    }
    ctx.Set("WWW-Authenticate", "basic realm=" + settings->realm);
    ctx.Status(401);
    ctx.SendString("Unauthorized");
    // Returning success without calling Next ends the chain with this 401; an error would go to
    // the error handler instead.
    return {};
  };
}

}  // namespace web::basicauth
