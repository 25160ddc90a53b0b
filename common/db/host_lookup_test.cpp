#include "common/db/host_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace db {
namespace {

using Names = std::vector<std::string>;

TEST(HostLookupTest, OnlyNamesAreLookedUp) {
  struct Case {
    const char* host;
    const char* hostaddr;
    Names names;
  };
  const Case cases[] = {
      {"db.example", "", {"db.example"}},
      {"10.0.0.7,::1,/run/postgresql,@abstract,", "", {}},
      {"a.example,b.example,a.example", "", {"a.example", "b.example"}},
      // Addresses given: libpq connects to them and looks nothing up.
      {"db.example", "10.0.0.7", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesToLookUp(c.host, c.hostaddr), c.names) << c.host;
  }
}

TEST(HostLookupTest, EachAddressOfANameBecomesAnEntryBesideItsName) {
  const LookedUp looked_up = {
      {"a.example", std::vector<std::string>{"10.0.0.1", "fd00::1"}},
      {"b.example", errors::Fail(std::string("could not translate host name \"b.example\""))},
  };
  struct Case {
    const char* host;
    const char* port;
    HostParams expected;
  };
  const Case cases[] = {
      // One port serves every entry, as in the string.
      {"a.example", "5432", {"a.example,a.example", "10.0.0.1,fd00::1", ""}},
      // A port per host follows its host into each of its entries; a host
      // that needs no lookup keeps an empty address, a name without one
      // is left out as libpq would skip it.
      {"/run/pg,a.example,b.example,10.0.0.9",
       "5433,5432,5431,5430",
       {"/run/pg,a.example,a.example,10.0.0.9", ",10.0.0.1,fd00::1,", "5433,5432,5432,5430"}},
  };
  for (const Case& c : cases) {
    auto params = WithAddresses(c.host, c.port, looked_up);
    ASSERT_TRUE(params) << params.error().Message();
    EXPECT_EQ(params->host, c.expected.host) << c.host;
    EXPECT_EQ(params->hostaddr, c.expected.hostaddr) << c.host;
    EXPECT_EQ(params->port, c.expected.port) << c.host;
  }
}

TEST(HostLookupTest, NoAddressLeftIsTheLookupsError) {
  const LookedUp looked_up = {
      {"b.example", errors::Fail(std::string("could not translate host name \"b.example\""))},
  };
  auto params = WithAddresses("b.example", "5432", looked_up);
  ASSERT_FALSE(params);
  EXPECT_EQ(params.error().Message(), "could not translate host name \"b.example\"");
}

}  // namespace
}  // namespace db
