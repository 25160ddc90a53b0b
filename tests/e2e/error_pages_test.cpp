// The error handler over HTTP: which page each failure gets, and the plain
// fallback when the error page itself cannot be rendered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/site_fixture.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using boost::json::object;
using ::testing::HasSubstr;

// "metrics:metrics-secret", the default settings' credentials.
constexpr const char* kMetricsAuthorization = "Basic bWV0cmljczptZXRyaWNzLXNlY3JldA==";

object InternalErrorPage() {
  return {{"code", 500},
          {"headTitle", SiteText("head_title")},
          {"pageTitle", "Внутренняя ошибка"},
          {"text", "Внутренняя ошибка сервера, идем исправлять..."}};
}

TEST(ErrorPagesTest, FrameworkErrorsOtherThanNotFoundGiveTheInternalErrorPage) {
  TestDatabase().Reset();
  VelmoraServer server(Deployment(DefaultSettings(FreePort())));
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();

  const auto post = PostForm(server.Port(), "/", {{"a", "b"}});
  EXPECT_EQ(post.status, 500);
  EXPECT_EQ(PageBindings(post), InternalErrorPage());
  ASSERT_TRUE(post.Header("Allow").has_value()) << post.raw;
  EXPECT_THAT(*post.Header("Allow"), HasSubstr("GET"));
  EXPECT_THAT(*post.Header("Allow"), HasSubstr("HEAD"));

  // A body over 4 MiB is refused (413) and shown as the internal-error page.
  HttpRequest oversized;
  oversized.method = "POST";
  oversized.headers = {{"Content-Type", "text/plain"}};
  oversized.body = std::string(4 * 1024 * 1024 + 1, 'x');
  const auto big = Send(server.Port(), oversized);
  EXPECT_EQ(big.status, 500) << big.raw.substr(0, 200);
  EXPECT_EQ(PageBindings(big), InternalErrorPage());

  // The metrics page refuses HEAD with method-not-allowed.
  HttpRequest head_metrics;
  head_metrics.method = "HEAD";
  head_metrics.target = "/metrics";
  head_metrics.headers = {{"Authorization", kMetricsAuthorization}};
  const auto head = Send(server.Port(), head_metrics);
  EXPECT_EQ(head.status, 500) << head.raw;
  EXPECT_EQ(head.body, "");
}

TEST(ErrorPagesTest, WithoutTheErrorTemplateErrorsArePlainInternalServerError) {
  TestDatabase().Reset();
  auto templates = BindingsTemplates();
  templates.erase("error.html");
  VelmoraServer server(Deployment(DefaultSettings(FreePort()), templates));
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();

  EXPECT_EQ(Get(server.Port(), "/").status, 200) << "the pages themselves still render";
  for (const char* target : {"/no/such/page", "/article/nope", "/tag/nope"}) {
    const auto response = Get(server.Port(), target);
    EXPECT_EQ(response.status, 500) << target;
    EXPECT_EQ(response.body, "Internal Server Error") << target;
  }
  const auto post = PostForm(server.Port(), "/", {});
  EXPECT_EQ(post.status, 500);
  EXPECT_EQ(post.body, "Internal Server Error");
}

TEST(ErrorPagesTest, WithoutTemplatesOnlyTheMetricsPageServes) {
  TestDatabase db;
  db.Reset();
  InsertArticle(db, ArticleRow("a", "A", "2024-01-01"));
  InsertTag(db, "T", "t");
  auto options = Deployment(DefaultSettings(FreePort()), {});
  options.without_templates = true;
  VelmoraServer server(options);
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();

  const auto metrics =
      Get(server.Port(), "/metrics",
          {{"Authorization", kMetricsAuthorization}, {"Accept", "application/json"}});
  EXPECT_EQ(metrics.status, 200) << metrics.body;
  boost::system::error_code ec;
  const auto figures = boost::json::parse(metrics.body, ec);
  ASSERT_FALSE(ec) << metrics.body;
  EXPECT_TRUE(figures.as_object().contains("pid"));
  EXPECT_TRUE(figures.as_object().contains("os"));

  for (const char* target : {"/", "/tag/t", "/article/a", "/tag/nope", "/article/nope", "/nope"}) {
    const auto response = Get(server.Port(), target);
    EXPECT_EQ(response.status, 500) << target;
    EXPECT_EQ(response.body, "Internal Server Error") << target;
  }
}

}  // namespace
}  // namespace e2e
