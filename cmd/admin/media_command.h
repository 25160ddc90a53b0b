// `media rebuild` gives every uploaded picture that lacks them its WebP
// forms, and cleans it of its metadata in place, in the MEDIA_DIR folder
// that the server reads.
#pragma once

#include <span>
#include <string>

#include "cmd/admin/commands.h"

namespace admin_cli {

int MediaCommand(const Env& env, std::span<const std::string> args);

}  // namespace admin_cli
