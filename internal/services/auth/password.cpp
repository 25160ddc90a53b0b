#include "internal/services/auth/password.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace auth {
namespace {

constexpr char kPrefix[] = "$2a$";  // crypt_gensalt_rn reads it to its NUL
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashLength = 60;  // "$2a$10$" + 22 salt + 31 hash characters

bool IsBcryptAlphabet(char c) {
  return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

// "$2a$", "$2b$" or "$2y$", a two-digit cost from 04 to 31, "$", and 53
// characters of salt and hash.
bool LooksLikeBcrypt(std::string_view hash) {
  // The size is tested first, so the fixed indexes after it stay inside the string, an empty one
  // included.
  if (hash.size() != kHashLength || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' ||
      hash[6] != '$') {
    return false;
  }
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return false;
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < 4 || cost > 31) return false;
  for (const char c : hash.substr(7)) {
    if (!IsBcryptAlphabet(c)) return false;
  }
  return true;
}

// crypt reads a C string: a NUL inside would cut the password short.
bool FitsBcrypt(std::string_view password) {
  return password.size() <= kMaxPasswordBytes && password.find('\0') == std::string_view::npos;
}

// crypt_rn over a zeroed work area; nothing on failure or a failure token.
std::optional<std::string> Crypt(const std::string& password, const char* setting) {
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_rn(password.c_str(), setting, data.get(), sizeof(crypt_data));
  if (out == nullptr || out[0] == '*') return std::nullopt;
  // `out` points into the work area, which is freed on return, so the text is copied.
  return std::string(out);
}

}  // namespace

errors::Result<std::string> HashPassword(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) {
    return errors::Fail("password is longer than 72 bytes");
  }
  if (password.find('\0') != std::string_view::npos) {
    return errors::Fail("password contains a NUL byte");
  }
  std::array<unsigned char, kSaltBytes> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return errors::Fail("read random salt: random source failed");
  }
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  const char* made =
      crypt_gensalt_rn(kPrefix, kBcryptCost, reinterpret_cast<const char*>(random.data()),
                       static_cast<int>(random.size()), setting.data(), setting.size());
  OPENSSL_cleanse(random.data(), random.size());
  if (made == nullptr) return errors::Fail("bcrypt: cannot make a salt");
  auto hash = Crypt(std::string(password), setting.data());
  if (!hash || !LooksLikeBcrypt(*hash)) return errors::Fail("bcrypt: hashing failed");
  return std::move(*hash);
}

bool PasswordMatches(std::string_view password, std::string_view hash) {
  if (!LooksLikeBcrypt(hash) || !FitsBcrypt(password)) return false;
  const std::string setting(hash);
  // A full hash serves as its own setting: crypt takes the cost and salt from its first 7 + 22 =
  // 29 characters.
  const auto computed = Crypt(std::string(password), setting.c_str());
  if (!computed || computed->size() != hash.size()) return false;
  // The time taken does not depend on where the first difference lies. Equal lengths are required,
  // hence the size test above.
  return CRYPTO_memcmp(computed->data(), hash.data(), hash.size()) == 0;
}

}  // namespace auth
