// Numbered schema migrations: parsing them from their files, applying the
// missing ones (each in its own transaction, under one advisory lock, so two
// processes cannot race), and the check a server runs at start against the
// version its migrations need. The list of migrations is the caller's.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/db/db.h"
#include "common/errors/errors.h"

namespace db {

struct Migration {
  int version = 0;
  std::string name;
  std::string sql;
  // Older servers, which know only the migrations before this one, still
  // run on the schema it leaves.
  bool compatible = false;
};

// A migration's file: its name ("0002_site_settings.sql") and its text.
struct MigrationFile {
  std::string_view file_name;
  std::string_view text;
};

// The line that marks a migration compatible with older servers; it must
// stand at the start of a line of the file.
inline constexpr std::string_view kCompatibleMarker = "-- compatible:";

// Reads the version and name from the file name (four or more digits, "_",
// lower-case letters, digits and "_", ".sql") and the marker from the text.
errors::Result<Migration> ParseMigration(const MigrationFile& file);
// Every file, sorted by version; two files of one version are an error.
errors::Result<std::vector<Migration>> ParseMigrations(std::span<const MigrationFile> files);

// "0002_site_settings": the migration as its file names it.
std::string MigrationLabel(int version, std::string_view name);

// A row of schema_migrations.
struct AppliedMigration {
  int version = 0;
  std::string name;
  bool compatible = false;
  std::chrono::system_clock::time_point applied_at;
};

// The recorded migrations in version order; none before the first run.
errors::Result<std::vector<AppliedMigration>> AppliedMigrations(const context::Context& ctx,
                                                                const DB& db);

// Applies every migration of `migrations` that is not recorded yet, in
// version order, each in a transaction of its own that first takes the
// advisory lock: one that fails is rolled back and leaves nothing recorded.
// `applied` hears of each one once it is committed. Refuses to run when the
// database records a version under another name than the list's.
errors::Result<std::vector<Migration>> Migrate(
    const context::Context& ctx, const DB& db, std::span<const Migration> migrations,
    const std::function<void(const Migration&)>& applied = {});

// Where the database stands against a list of migrations.
struct SchemaVersion {
  int database = 0;  // the highest recorded version, 0 before the first run
  int needed = 0;    // the highest version of the list
  // Recorded versions the list does not know, all marked compatible.
  std::vector<AppliedMigration> ahead;
};

// The start-up check. Fails when a migration of the list is not recorded
// ("database schema is at 3, this server needs 5: run <migrate_command>"),
// when one is recorded under another name, or when the database is ahead
// by a migration that is not marked compatible with older servers.
errors::Result<SchemaVersion> CheckSchemaVersion(const context::Context& ctx, const DB& db,
                                                 std::span<const Migration> migrations,
                                                 std::string_view migrate_command);

}  // namespace db
