// `migrate` applies the migrations the tool was built with that the database
// lacks, printing each as it is committed; `migrate -status` lists every
// migration, applied or pending.
#pragma once

#include <span>
#include <string>

#include "cmd/admin/commands.h"
#include "common/db/migrate.h"

namespace admin_cli {

int MigrateCommand(const Env& env, std::span<const std::string> args);

// The command over another list than the built-in one (for tests).
int MigrateCommandWith(const Env& env, std::span<const std::string> args,
                       std::span<const db::Migration> migrations);

}  // namespace admin_cli
