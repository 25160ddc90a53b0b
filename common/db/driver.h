// The database clients this build knows, by driver name. There is one:
// "postgres" (libpq).
#pragma once

#include <string>
#include <string_view>

#include "common/db/pool.h"
#include "common/errors/errors.h"

namespace db {

inline constexpr std::string_view kPostgresDriver = "postgres";

// A connector for the pool that opens connections of `driver` with the
// connection string. Nothing is connected yet and the string is not looked
// at; an unknown driver name is an error.
errors::Result<Pool::Connector> OpenDriver(std::string_view driver, std::string conninfo);

}  // namespace db
