#include "common/db/host_lookup.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "common/suspend/suspend.h"

namespace db {

namespace {

std::vector<std::string_view> SplitList(std::string_view list) {
  std::vector<std::string_view> items;
  if (list.empty()) return items;
  while (true) {
    const size_t comma = list.find(',');
    items.push_back(list.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    list.remove_prefix(comma + 1);
  }
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    if (&item != &items.front()) joined += ',';
    joined += item;
  }
  return joined;
}

bool IsAddress(const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// As libpq looks a name up: any family, stream sockets.
errors::Result<std::vector<std::string>> Resolve(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int failed = getaddrinfo(name.c_str(), nullptr, &hints, &found); failed != 0) {
    return errors::Fail("could not translate host name \"" + name +
                        "\" to address: " + gai_strerror(failed));
  }
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
  std::vector<std::string> addresses;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* address = nullptr;
    if (at->ai_family == AF_INET) {
      address = &reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr;
    } else if (at->ai_family == AF_INET6) {
      address = &reinterpret_cast<const sockaddr_in6*>(at->ai_addr)->sin6_addr;
    }
    if (address == nullptr || inet_ntop(at->ai_family, address, text, sizeof text) == nullptr) {
      continue;
    }
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.emplace_back(text);
    }
  }
  return addresses;
}

struct ParsedHosts {
  std::string host;
  std::string hostaddr;
  std::string port;
};

std::optional<ParsedHosts> ParseHosts(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (options == nullptr) {
    // libpq reports the bad string itself when it connects.
    PQfreemem(error);
    return std::nullopt;
  }
  ParsedHosts parsed;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view keyword = option->keyword;
    if (keyword == "host") parsed.host = option->val;
    if (keyword == "hostaddr") parsed.hostaddr = option->val;
    if (keyword == "port") parsed.port = option->val;
  }
  PQconninfoFree(options);
  return parsed;
}

}  // namespace

std::vector<std::string> NamesToLookUp(std::string_view host, std::string_view hostaddr) {
  std::vector<std::string> names;
  if (!hostaddr.empty()) return names;
  for (const std::string_view entry : SplitList(host)) {
    std::string name(entry);
    // Empty: the default socket; '/' or '@': a socket folder or name.
    if (name.empty() || name.front() == '/' || name.front() == '@' || IsAddress(name)) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

errors::Result<HostParams> WithAddresses(std::string_view host, std::string_view port,
                                         const LookedUp& looked_up) {
  const auto hosts = SplitList(host);
  const auto ports = SplitList(port);
  // One port serves every host; otherwise one port per host.
  const bool port_per_host = ports.size() > 1 && ports.size() == hosts.size();
  std::vector<std::string> new_hosts;
  std::vector<std::string> new_addresses;
  std::vector<std::string> new_ports;
  std::optional<errors::Error> first_failure;
  for (size_t i = 0; i < hosts.size(); ++i) {
    const std::string_view entry_port = port_per_host ? ports[i] : std::string_view();
    const auto add = [&](std::string_view address) {
      new_hosts.emplace_back(hosts[i]);
      new_addresses.emplace_back(address);
      new_ports.emplace_back(entry_port);
    };
    const auto found = looked_up.find(hosts[i]);
    if (found == looked_up.end()) {
      add("");  // libpq needs no lookup for it
      continue;
    }
    if (!found->second) {
      if (!first_failure) first_failure = found->second.error();
      continue;  // as libpq would, on to the next host
    }
    for (const std::string& address : *found->second) add(address);
  }
  if (new_hosts.empty()) {
    if (first_failure) return errors::Fail(std::move(*first_failure));
    return errors::Fail("no address for host \"" + std::string(host) + "\"");
  }
  return HostParams{.host = JoinList(new_hosts),
                    .hostaddr = JoinList(new_addresses),
                    .port = port_per_host ? JoinList(new_ports) : std::string()};
}

errors::Result<std::optional<HostParams>> LookUpHosts(const context::Context& ctx,
                                                      const std::string& conninfo,
                                                      const BlockingCalls& side_calls,
                                                      BlockingCalls::Clock::time_point until) {
  const auto parsed = ParseHosts(conninfo);
  if (!parsed) return std::nullopt;
  const auto names = NamesToLookUp(parsed->host, parsed->hostaddr);
  if (names.empty()) return std::nullopt;

  // Filled on the side thread, read here only once it is done.
  auto looked_up = std::make_shared<LookedUp>();
  const auto outcome = side_calls.Run(
      suspend::Here(ctx), ctx,
      [names, looked_up] {
        for (const std::string& name : names) looked_up->emplace(name, Resolve(name));
      },
      until);
  const std::string which = "\"" + names.front() + "\"";
  switch (outcome) {
    case BlockingCalls::Outcome::kDone:
      break;
    case BlockingCalls::Outcome::kCanceled:
      if (auto err = ctx.Err()) return errors::Fail(std::move(*err));
      return errors::Fail("look up host " + which + ": canceled");
    case BlockingCalls::Outcome::kTimedOut:
      return errors::Fail("look up host " + which + ": no answer in time");
    case BlockingCalls::Outcome::kNoThread:
      return errors::Fail("look up host " + which + ": too many lookups waiting already");
  }
  auto params = WithAddresses(parsed->host, parsed->port, *looked_up);
  if (!params) return errors::Fail(std::move(params.error()));
  return std::optional<HostParams>(std::move(*params));
}

}  // namespace db
