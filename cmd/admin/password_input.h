// Reading a new password for the operator's tool: hidden and asked twice on a
// terminal, one plain line otherwise (so scripts can pipe it in).
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "common/errors/errors.h"

namespace admin_cli {

// Reads a new password from `fd`. On a terminal the prompts go to `prompts`,
// echo is off while the user types, and the password is asked twice and must
// match. Otherwise one line is read; its line end ("\n" or "\r\n") is dropped.
// The password is checked with CheckNewPassword.
errors::Result<std::string> ReadNewPassword(int fd, std::ostream& prompts);

// Refuses what the server could never accept at sign-in: an empty password
// and one longer than bcrypt reads (72 bytes).
errors::Status CheckNewPassword(std::string_view password);

}  // namespace admin_cli
