/*
 * GetAuth builds the exchange, Start names the mechanism and Next answers challenges. No progress
 * is stored: the challenge's text alone picks the credential, so the order of the questions does
 * not matter.
 */
#include "common/smtp/auth.h"

#include "common/text/ascii.h"

namespace smtp {
namespace {

// "  Username: " -> "username": trimmed, one trailing colon off, lower case.
std::string NormaliseChallenge(std::string_view challenge) {
  challenge = text::TrimSpace(challenge);
  // Runs after trimming, so "Username: " already ends in its colon here.
  if (!challenge.empty() && challenge.back() == ':') challenge.remove_suffix(1);
  return text::ToLowerAscii(challenge);
}

}  // namespace

errors::Result<AuthStart> Auth::Start(const ServerInfo& /*server*/) const {
  return AuthStart{.mechanism = "LOGIN", .initial_response = std::nullopt};
}

errors::Result<std::optional<std::string>> Auth::Next(std::string_view challenge, bool more) const {
  // Tested first, so the text sent with an acceptance is ignored.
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
