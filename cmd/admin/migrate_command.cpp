#include "cmd/admin/migrate_command.h"

#include <algorithm>
#include <ctime>
#include <ostream>
#include <string_view>

#include "db/migrations.h"

namespace admin_cli {
namespace {

std::string Label(int version, std::string_view name) { return db::MigrationLabel(version, name); }

std::string Utc(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

int Status(const Env& env, const db::DB& db, std::span<const db::Migration> migrations) {
  auto applied = db::AppliedMigrations(context::Context::Background(), db);
  if (!applied) return Failed(env, applied.error().Message());
  const auto recorded = [&](int version) -> const db::AppliedMigration* {
    for (const auto& row : *applied) {
      if (row.version == version) return &row;
    }
    return nullptr;
  };
  int pending = 0;
  for (const db::Migration& m : migrations) {
    env.out << Label(m.version, m.name);
    if (const auto* row = recorded(m.version)) {
      env.out << "  applied " << Utc(row->applied_at);
    } else {
      env.out << "  pending";
      ++pending;
    }
    env.out << "\n";
  }
  // A newer tool applied these; a server that knows none of them starts
  // only on the compatible ones.
  for (const auto& row : *applied) {
    const bool known =
        std::any_of(migrations.begin(), migrations.end(),
                    [&](const db::Migration& m) { return m.version == row.version; });
    if (known) continue;
    env.out << Label(row.version, row.name) << "  applied " << Utc(row.applied_at)
            << ", unknown to this tool" << (row.compatible ? ", compatible" : "") << "\n";
  }
  env.out << pending << " pending\n";
  return kOK;
}

int Apply(const Env& env, const db::DB& db, std::span<const db::Migration> migrations) {
  auto done = db::Migrate(
      context::Context::Background(), db, migrations,
      [&](const db::Migration& m) { env.out << "applied " << Label(m.version, m.name) << '\n'; });
  if (!done) return Failed(env, done.error().Message());
  if (done->empty()) env.out << "nothing to apply\n";
  auto applied = db::AppliedMigrations(context::Context::Background(), db);
  if (!applied) return Failed(env, applied.error().Message());
  env.out << "database schema is at " << (applied->empty() ? 0 : applied->back().version) << "\n";
  return kOK;
}

}  // namespace

int MigrateCommandWith(const Env& env, std::span<const std::string> args,
                       std::span<const db::Migration> migrations) {
  bool status = false;
  for (const std::string_view arg : args) {
    if (arg == "-status" || arg == "--status") {
      status = true;
    } else {
      env.err << kProgram << " migrate: unexpected argument \"" << arg << "\"\n" << Usage();
      return kUsage;
    }
  }
  auto settings = env.load_config();
  if (!settings) return Failed(env, settings.error().Message());
  auto db = OpenDatabase(*settings);
  if (!db) return Failed(env, db.error().Message());
  return status ? Status(env, **db, migrations) : Apply(env, **db, migrations);
}

int MigrateCommand(const Env& env, std::span<const std::string> args) {
  auto migrations = migrations::All();
  if (!migrations) return Failed(env, migrations.error().Message());
  return MigrateCommandWith(env, args, *migrations);
}

}  // namespace admin_cli
