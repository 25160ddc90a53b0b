// The blog's schema: the migrations of db/migrations, built into the
// binaries, so a server and its operator's tool always agree on the list.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "common/db/migrate.h"
#include "common/errors/errors.h"

namespace migrations {

// What the server's start-up line tells the operator to run.
inline constexpr std::string_view kMigrateCommand = "velmora-admin migrate";

// The files as they were at build time, in file-name order.
std::span<const db::MigrationFile> Files();

// The files parsed, in version order.
errors::Result<std::vector<db::Migration>> All();

}  // namespace migrations
