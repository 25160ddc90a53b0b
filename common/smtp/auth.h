// The LOGIN authentication mechanism: answers the server's "Username:" and
// "Password:" challenges with the client's credentials.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/errors.h"

namespace smtp {

// What the server told about itself, handed to a mechanism's Start.
struct ServerInfo {
  std::string name;
  bool tls = false;
  std::vector<std::string> auth;  // mechanisms offered after AUTH
};

struct AuthStart {
  std::string mechanism;
  std::optional<std::string> initial_response;
};

// One LOGIN exchange. Holds the password only for the life of one Send.
class Auth {
 public:
  Auth(std::string username, std::string password)
      : username_(std::move(username)), password_(std::move(password)) {}

  // Names "LOGIN", with no initial response; the server information is not examined.
  errors::Result<AuthStart> Start(const ServerInfo& server) const;

  // Answers one decoded challenge. With `more` set the answer is the user name
  // or the password; without it (the server accepted) there is no answer.
  // Any other challenge gives "unexpected server challenge: <challenge>".
  errors::Result<std::optional<std::string>> Next(std::string_view challenge, bool more) const;

 private:
  std::string username_;
  std::string password_;
};

Auth GetAuth(std::string username, std::string password);

}  // namespace smtp
