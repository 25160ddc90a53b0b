// The author's account from the command line: `create-user NAME` makes it,
// `set-password NAME` replaces its password. The password is read with
// ReadNewPassword (hidden and asked twice on a terminal, one line from a pipe)
// and stored as the bcrypt hash the sign-in page checks.
#pragma once

#include <span>
#include <string>

#include "cmd/admin/commands.h"

namespace admin_cli {

int CreateUserCommand(const Env& env, std::span<const std::string> args);
int SetPasswordCommand(const Env& env, std::span<const std::string> args);

}  // namespace admin_cli
