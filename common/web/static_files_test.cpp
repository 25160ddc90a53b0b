// Static files: what is served, what falls through to the routes, and that
// nothing outside the root is ever read.
#include "common/web/static_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/web/app.h"
#include "common/web/test_http.h"

namespace web {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCanary = "CANARY-OUTSIDE-ROOT";

void WriteFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("web-static-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    WriteFile(base_ / "canary.txt", kCanary);
    WriteFile(base_ / "web-private" / "secret.txt",
              kCanary);  // a sibling whose name extends the root's
    const fs::path root = base_ / "web";
    WriteFile(root / "index.html", "<h1>home</h1>");
    WriteFile(root / "css" / "site.css", "body{}");
    WriteFile(root / "sub" / "index.html", "sub home");
    WriteFile(root / "картинка файл.svg", "<svg/>");
    WriteFile(root / "data.unknownext", "raw");
    fs::create_directories(root / "empty");
    fs::create_symlink(base_ / "canary.txt", root / "out.txt");
    fs::create_symlink("../web-private", root / "private");
    fs::create_symlink("css/site.css", root / "alias.css");
    app_ = std::make_unique<App>(Config{});
    app_->Static("/", root);
    app_->Get("/", [](Ctx& ctx) -> errors::Status {
      ctx.SendString("main page");
      return {};
    });
    app_->All("/*", [](Ctx& ctx) -> errors::Status {  // never matches: "*" is a literal
      ctx.SendString("unexpected");
      return {};
    });
  }
  void TearDown() override { fs::remove_all(base_); }

  std::string Raw(const std::string& method, const std::string& target) {
    return app_->Serve(method + " " + target + " HTTP/1.1\r\nHost: t\r\n\r\n");
  }

  fs::path base_;
  std::unique_ptr<App> app_;
};

TEST_F(StaticFilesTest, ServesFilesWithTypesAndIndexes) {
  const struct {
    const char* target;
    const char* body;
    const char* type;
  } cases[] = {
      {"/", "<h1>home</h1>", "text/html; charset=utf-8"},  // shadows the "/" route
      {"/index.html", "<h1>home</h1>", "text/html; charset=utf-8"},
      {"/css/site.css", "body{}", "text/css; charset=utf-8"},
      {"/css//site.css?v=3", "body{}", "text/css; charset=utf-8"},
      {"/sub", "sub home", "text/html; charset=utf-8"},
      {"/sub/", "sub home", "text/html; charset=utf-8"},
      {"/%D0%BA%D0%B0%D1%80%D1%82%D0%B8%D0%BD%D0%BA%D0%B0%20%D1%84%D0%B0%D0%B9%D0%BB.svg", "<svg/>",
       "image/svg+xml"},
      {"/alias.css", "body{}", "text/css; charset=utf-8"},  // a symlink that stays inside
      {"/data.unknownext", "raw", "application/octet-stream"},
  };
  for (int round = 0; round < 2; ++round) {  // the second round comes from the cache
    for (const auto& c : cases) {
      const auto response = testing::ParseResponse(Raw("GET", c.target));
      EXPECT_EQ(response.status, 200) << c.target;
      EXPECT_EQ(response.body, c.body) << c.target;
      EXPECT_EQ(response.Header("Content-Type"), c.type) << c.target;
    }
  }
  const std::string head = Raw("HEAD", "/css/site.css");
  EXPECT_NE(head.find("Content-Length: 6\r\n"), std::string::npos);
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
}

TEST_F(StaticFilesTest, NothingOutsideTheRootAndOddPathsFallThrough) {
  const char* targets[] = {
      "/../canary.txt",
      "/css/../../canary.txt",
      "/%2e%2e/canary.txt",
      "/%2E%2E/canary.txt",
      "/..%2fcanary.txt",
      "/css%2f..%2f..%2fcanary.txt",
      "/..%5ccanary.txt",
      "/..\\canary.txt",
      "/css/..%5c..%5ccanary.txt",
      "/index.html%00.css",
      "/out.txt",
      "/private/secret.txt",
      "/./index.html",
      "/empty",
      "/empty/",
      "/missing.css",
      "/%252e%252e/canary.txt",
  };
  for (const char* target : targets) {
    const std::string raw = Raw("GET", target);
    const auto response = testing::ParseResponse(raw);
    EXPECT_EQ(response.status, 404) << target;  // reached the routes, which have no match
    EXPECT_EQ(raw.find(kCanary), std::string::npos) << target;
    EXPECT_EQ(response.Header("Content-Type"), "text/plain; charset=utf-8") << target;
  }
  // Only GET and HEAD look for files.
  const auto post = testing::ParseResponse(
      app_->Serve("POST /css/site.css HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(post.status, 404);
}

TEST(SafeRelativePathTest, Table) {
  const struct {
    const char* path;
    const char* prefix;
    std::optional<std::string> rel;
  } cases[] = {
      {"/", "/", ""},
      {"/a/b.css", "/", "a/b.css"},
      {"//a///b.css", "", "a/b.css"},
      {"/static/a.js", "/static", "a.js"},
      {"/static", "/static/", ""},
      {"/staticx/a.js", "/static", std::nullopt},
      {"/other/a.js", "/static", std::nullopt},
      {"/a%20b", "/", "a b"},
      {"/a/../b", "/", std::nullopt},
      {"/a/./b", "/", std::nullopt},
      {"/%2e/b", "/", std::nullopt},
      {"/a%2Fb", "/", std::nullopt},
      {"/a%5Cb", "/", std::nullopt},
      {"/a%00", "/", std::nullopt},
      {"/a\\b", "/", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::SafeRelativePath(c.path, c.prefix), c.rel) << c.path << " under " << c.prefix;
  }
  EXPECT_FALSE(detail::SafeRelativePath(std::string_view("/a\0b", 4), "/"));
}

}  // namespace
}  // namespace web
