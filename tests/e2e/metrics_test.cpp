// The process-metrics page of the real binary: its title names the site by
// SITE_URL when that is set, else by the host the request names.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/e2e/site_fixture.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;

// "metrics:metrics-secret", the default settings' credentials.
constexpr const char* kMetricsAuthorization = "Basic bWV0cmljczptZXRyaWNzLXNlY3JldA==";

// The text of the page's <title>, or what the page was instead.
std::string Title(const HttpResponse& page) {
  const auto open = page.body.find("<title>");
  const auto close = page.body.find("</title>", open);
  if (page.status != 200 || open == std::string::npos || close == std::string::npos) {
    return "status " + std::to_string(page.status) + ": " + page.body.substr(0, 200);
  }
  return page.body.substr(open + 7, close - open - 7);
}

TEST(MetricsPageTest, TheTitleNamesTheSiteUrlHostElseTheRequestsHost) {
  struct Case {
    const char* site_url;  // empty: absent
    const char* host;
    const char* title;
  };
  const Case cases[] = {
      {"", "reader.example:8080", "reader.example metrics"},
      {"", "127.0.0.1", "127.0.0.1 metrics"},
      {"https://blog.example/", "reader.example:8080", "blog.example metrics"},
      {"http://Blog.Example:8443", "127.0.0.1", "blog.example metrics"},
  };
  TestDatabase().Reset();
  for (const Case& c : cases) {
    auto settings = DefaultSettings(FreePort());
    if (*c.site_url != '\0') settings["SITE_URL"] = c.site_url;
    VelmoraServer server(Deployment(settings));
    ASSERT_TRUE(server.Start()) << server.Process().Stderr();
    const auto page = Get(server.Port(), "/metrics",
                          {{"Authorization", kMetricsAuthorization}, {"Host", c.host}});
    EXPECT_EQ(Title(page), c.title) << "SITE_URL \"" << c.site_url << "\", Host " << c.host;
  }
}

}  // namespace
}  // namespace e2e
