// The host names of a connection string, looked up before libpq connects:
// libpq looks them up itself, blocking the connecting thread with no time
// limit, so the lookup runs on a side thread and libpq is handed the
// addresses (hostaddr) while the names stay for TLS checks and messages.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/db/blocking_calls.h"
#include "common/errors/errors.h"

namespace db {

// The parameters that take the place of the connection string's own; an
// empty port leaves the string's.
struct HostParams {
  std::string host;
  std::string hostaddr;
  std::string port;
};

// One host name's addresses, or why it has none.
using LookedUp = std::map<std::string, errors::Result<std::vector<std::string>>, std::less<>>;

// The host names of a "host" list (comma-separated) that need a lookup: not
// addresses, not socket folders. None when a hostaddr is given.
std::vector<std::string> NamesToLookUp(std::string_view host, std::string_view hostaddr);

// `host` and `port` (lists) with every name replaced by one entry per
// address it has, in the order of `looked_up`, beside their hostaddr list.
// Fails when no entry is left to connect to.
errors::Result<HostParams> WithAddresses(std::string_view host, std::string_view port,
                                         const LookedUp& looked_up);

// What `conninfo` needs to connect without a lookup of libpq's own, or
// nullopt when it needs none. Waits for the lookup until `until` or the
// end of `ctx`, on its fiber when it runs on one.
errors::Result<std::optional<HostParams>> LookUpHosts(const context::Context& ctx,
                                                      const std::string& conninfo,
                                                      const BlockingCalls& side_calls,
                                                      BlockingCalls::Clock::time_point until);

}  // namespace db
