#include "common/db/driver.h"

#include <functional>
#include <map>

namespace db {

namespace {

using Driver = std::function<Pool::Connector(std::string conninfo)>;

// Enough for the lookups and cancels of a busy pool; more than this many
// stuck on a silent server fail at once instead of adding threads.
constexpr int kSideThreads = 8;

Pool::Connector PostgresConnector(std::string conninfo) {
  return [conninfo = std::move(conninfo), side_calls = BlockingCalls(kSideThreads)](
             const context::Context& ctx) { return Conn::Connect(ctx, conninfo, side_calls); };
}

// Built once, on first use; std::less<> lets find take a string_view without a temporary string.
const std::map<std::string, Driver, std::less<>>& Drivers() {
  static const std::map<std::string, Driver, std::less<>> drivers = {
      {std::string(kPostgresDriver), PostgresConnector},
  };
  return drivers;
}

}  // namespace

errors::Result<Pool::Connector> OpenDriver(std::string_view driver, std::string conninfo) {
  const auto& drivers = Drivers();
  const auto found = drivers.find(driver);
  if (found == drivers.end()) {
    std::string known;
    for (const auto& [name, unused] : drivers) known.append(known.empty() ? "" : ", ").append(name);
    return errors::Fail("no database driver named \"" + std::string(driver) +
                        "\" is registered (known: " + known + ")");
  }
  return found->second(std::move(conninfo));
}

}  // namespace db
