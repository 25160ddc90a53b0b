#include "db/migrations.h"

namespace migrations {

errors::Result<std::vector<db::Migration>> All() { return db::ParseMigrations(Files()); }

}  // namespace migrations
