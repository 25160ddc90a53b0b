#include "common/db/migrate.h"

#include <algorithm>
#include <array>
#include <boost/describe/class.hpp>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>

namespace db {
namespace {

// Taken by every migration's transaction; the value is an arbitrary constant
// that other users of the database are unlikely to pick.
constexpr std::int64_t kMigrationLock = 0x6d69677261746531;  // "migrate1"

constexpr std::string_view kCreateTable = R"(
CREATE TABLE IF NOT EXISTS schema_migrations (
  version    integer PRIMARY KEY,
  name       text NOT NULL,
  compatible boolean NOT NULL DEFAULT false,
  applied_at timestamptz NOT NULL DEFAULT now()
))";

// How rows of schema_migrations are read.
struct MigrationRow {
  int version = 0;
  std::string name;
  bool compatible = false;
  std::chrono::system_clock::time_point applied_at;
  static constexpr std::array<std::string_view, 4> kColumns = {"version", "name", "compatible",
                                                               "applied_at"};
};
BOOST_DESCRIBE_STRUCT(MigrationRow, (), (version, name, compatible, applied_at))

std::string Label(int version, std::string_view name) { return MigrationLabel(version, name); }

bool ValidName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool HasMarker(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (text.substr(at, end - at).starts_with(kCompatibleMarker)) return true;
    at = end + 1;
  }
  return false;
}

// The versions of `applied` that name another migration than `migrations`.
std::optional<errors::Error> NameMismatch(std::span<const AppliedMigration> applied,
                                          std::span<const Migration> migrations) {
  for (const AppliedMigration& row : applied) {
    const auto known = std::find_if(migrations.begin(), migrations.end(),
                                    [&](const Migration& m) { return m.version == row.version; });
    if (known != migrations.end() && known->name != row.name) {
      return errors::Error("database migration " + Label(row.version, row.name) +
                           " is not this program's " + Label(known->version, known->name));
    }
  }
  return std::nullopt;
}

// One migration in its own transaction; false when another process had
// applied it by the time the lock was ours.
errors::Result<bool> ApplyOne(const context::Context& ctx, const DB& db, const Migration& m) {
  const std::string label = Label(m.version, m.name);
  auto tx = db.BeginTx(ctx, TxOptions{.isolation = Isolation::kReadCommitted});
  if (!tx) return errors::Fail(errors::Wrap(std::move(tx.error()), "migration " + label));
  const auto failed = [&](errors::Error err, std::string_view step) {
    auto ignored = (*tx)->Rollback();
    (void)ignored;
    return errors::Fail(
        errors::Wrap(std::move(err), "migration " + label + ": " + std::string(step)));
  };
  if (auto locked = (*tx)->ExecContext(ctx, "SELECT pg_advisory_xact_lock($1)", kMigrationLock);
      !locked) {
    return failed(std::move(locked.error()), "lock");
  }
  // Under the lock: no other process creates the table or applies this one
  // meanwhile.
  if (auto created = (*tx)->ExecScript(ctx, kCreateTable); !created) {
    return failed(std::move(created.error()), "create schema_migrations");
  }
  std::vector<std::string> recorded;
  if (auto read = (*tx)->SelectContext(
          ctx, recorded, "SELECT name FROM schema_migrations WHERE version = $1", m.version);
      !read) {
    return failed(std::move(read.error()), "read schema_migrations");
  }
  if (!recorded.empty()) {
    auto ignored = (*tx)->Rollback();
    (void)ignored;
    if (recorded.front() != m.name) {
      return errors::Fail("database migration " + Label(m.version, recorded.front()) +
                          " is not this program's " + label);
    }
    return false;
  }
  if (auto ran = (*tx)->ExecScript(ctx, m.sql); !ran) return failed(std::move(ran.error()), "run");
  if (auto noted = (*tx)->ExecContext(
          ctx, "INSERT INTO schema_migrations (version, name, compatible) VALUES ($1, $2, $3)",
          m.version, m.name, m.compatible);
      !noted) {
    return failed(std::move(noted.error()), "record");
  }
  if (auto committed = (*tx)->Commit(ctx); !committed) {
    return errors::Fail(
        errors::Wrap(std::move(committed.error()), "migration " + label + ": commit"));
  }
  return true;
}

}  // namespace

std::string MigrationLabel(int version, std::string_view name) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", version);
  return std::string(digits) + "_" + std::string(name);
}

errors::Result<Migration> ParseMigration(const MigrationFile& file) {
  const std::string_view name = file.file_name;
  const std::size_t digits = name.find_first_not_of("0123456789");
  const auto refuse = [&](std::string_view why) {
    return errors::Fail("migration file \"" + std::string(name) + "\": " + std::string(why));
  };
  if (digits == std::string_view::npos || digits < 4 || name[digits] != '_') {
    return refuse("the name must start with a number of four or more digits and \"_\"");
  }
  if (!name.ends_with(".sql")) return refuse("the name must end in \".sql\"");
  Migration migration;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + digits, migration.version);
  if (ec != std::errc() || end != name.data() + digits || migration.version <= 0) {
    return refuse("the version must be a positive number");
  }
  migration.name = std::string(name.substr(digits + 1, name.size() - digits - 1 - 4));
  if (!ValidName(migration.name)) {
    return refuse("the name after the number takes lower-case letters, digits and \"_\"");
  }
  migration.sql = std::string(file.text);
  migration.compatible = HasMarker(file.text);
  return migration;
}

errors::Result<std::vector<Migration>> ParseMigrations(std::span<const MigrationFile> files) {
  std::vector<Migration> migrations;
  for (const MigrationFile& file : files) {
    auto parsed = ParseMigration(file);
    if (!parsed) return errors::Fail(std::move(parsed.error()));
    migrations.push_back(std::move(*parsed));
  }
  std::sort(migrations.begin(), migrations.end(),
            [](const Migration& a, const Migration& b) { return a.version < b.version; });
  for (std::size_t i = 1; i < migrations.size(); ++i) {
    if (migrations[i].version == migrations[i - 1].version) {
      return errors::Fail("two migrations of version " + std::to_string(migrations[i].version) +
                          ": " + Label(migrations[i - 1].version, migrations[i - 1].name) +
                          " and " + Label(migrations[i].version, migrations[i].name));
    }
  }
  return migrations;
}

errors::Result<std::vector<AppliedMigration>> AppliedMigrations(const context::Context& ctx,
                                                                const DB& db) {
  bool exists = false;
  if (auto checked = db.QueryRowContext(ctx, "SELECT to_regclass('schema_migrations') IS NOT NULL")
                         .Scan(exists);
      !checked) {
    return errors::Fail(errors::Wrap(std::move(checked.error()), "read schema_migrations"));
  }
  std::vector<AppliedMigration> applied;
  if (!exists) return applied;
  std::vector<MigrationRow> rows;
  if (auto read = db.SelectContext(
          ctx, rows,
          "SELECT version, name, compatible, applied_at FROM schema_migrations ORDER BY version");
      !read) {
    return errors::Fail(errors::Wrap(std::move(read.error()), "read schema_migrations"));
  }
  for (MigrationRow& row : rows) {
    applied.push_back({row.version, std::move(row.name), row.compatible, row.applied_at});
  }
  return applied;
}

errors::Result<std::vector<Migration>> Migrate(
    const context::Context& ctx, const DB& db, std::span<const Migration> migrations,
    const std::function<void(const Migration&)>& applied) {
  auto recorded = AppliedMigrations(ctx, db);
  if (!recorded) return errors::Fail(std::move(recorded.error()));
  if (auto mismatch = NameMismatch(*recorded, migrations))
    return errors::Fail(std::move(*mismatch));
  std::vector<Migration> sorted(migrations.begin(), migrations.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const Migration& a, const Migration& b) { return a.version < b.version; });
  std::vector<Migration> done;
  for (const Migration& m : sorted) {
    const bool known =
        std::any_of(recorded->begin(), recorded->end(),
                    [&](const AppliedMigration& row) { return row.version == m.version; });
    if (known) continue;
    auto ran = ApplyOne(ctx, db, m);
    if (!ran) return errors::Fail(std::move(ran.error()));
    if (!*ran) continue;
    if (applied) applied(m);
    done.push_back(m);
  }
  return done;
}

errors::Result<SchemaVersion> CheckSchemaVersion(const context::Context& ctx, const DB& db,
                                                 std::span<const Migration> migrations,
                                                 std::string_view migrate_command) {
  auto recorded = AppliedMigrations(ctx, db);
  if (!recorded) return errors::Fail(std::move(recorded.error()));
  if (auto mismatch = NameMismatch(*recorded, migrations))
    return errors::Fail(std::move(*mismatch));
  SchemaVersion version;
  for (const Migration& m : migrations) version.needed = std::max(version.needed, m.version);
  if (!recorded->empty()) version.database = recorded->back().version;
  const std::string at = "database schema is at " + std::to_string(version.database) +
                         ", this server needs " + std::to_string(version.needed);

  std::map<int, const Migration*> missing;
  for (const Migration& m : migrations) missing.emplace(m.version, &m);
  for (const AppliedMigration& row : *recorded) {
    if (missing.erase(row.version) == 0) version.ahead.push_back(row);
  }
  if (!missing.empty()) {
    if (version.database < version.needed) {
      return errors::Fail(at + ": run " + std::string(migrate_command));
    }
    // A migration older than the newest recorded one, from a branch merged late.
    const Migration& first = *missing.begin()->second;
    return errors::Fail(at + " and lacks migration " + Label(first.version, first.name) + ": run " +
                        std::string(migrate_command));
  }
  for (const AppliedMigration& row : version.ahead) {
    if (!row.compatible) {
      return errors::Fail(at + ": migration " + Label(row.version, row.name) +
                          " is not marked compatible with older servers");
    }
  }
  return version;
}

}  // namespace db
