#include "common/smtp/auth.h"

#include <algorithm>

namespace smtp {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// "  Username: " -> "username": trimmed, one trailing colon off, lower case.
std::string NormaliseChallenge(std::string_view challenge) {
  while (!challenge.empty() && IsSpace(challenge.front())) challenge.remove_prefix(1);
  while (!challenge.empty() && IsSpace(challenge.back())) challenge.remove_suffix(1);
  if (!challenge.empty() && challenge.back() == ':') challenge.remove_suffix(1);
  std::string key(challenge);
  std::ranges::transform(key, key.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return key;
}

}  // namespace

errors::Result<AuthStart> Auth::Start(const ServerInfo& /*server*/) const {
  return AuthStart{.mechanism = "LOGIN", .initial_response = std::nullopt};
}

errors::Result<std::optional<std::string>> Auth::Next(std::string_view challenge, bool more) const {
  if (!more) return std::nullopt;
  const std::string key = NormaliseChallenge(challenge);
  if (key == "username") return username_;
  if (key == "password") return password_;
  return errors::Fail("unexpected server challenge: " + key);
}

Auth GetAuth(std::string username, std::string password) {
  return Auth(std::move(username), std::move(password));
}

}  // namespace smtp
