// Static files: what is served, what falls through to the routes, and that
// nothing outside the root is ever read.
#include "common/web/static_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "common/web/app.h"
#include "common/web/test_http.h"

namespace web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kCanary = "CANARY-OUTSIDE-ROOT";

void WriteFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// An empty folder under the temporary directory, named after this process
// and the running test so that parallel runs keep apart.
fs::path FreshTestDir(const std::string& stem) {
  const fs::path dir =
      fs::temp_directory_path() / (stem + "-" + std::to_string(getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  return dir;
}

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = FreshTestDir("web-static");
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
      app_->Serve("POST /css/site.css HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(post.status, 404);
}

// The cache against a clock the test moves: it answers from memory until a
// file is due for a look at the disk, and then follows what the disk holds,
// through the same checks that kept the first read inside the root.
class FileCacheFollowsDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = FreshTestDir("web-static-disk");
    root_ = base_ / "web";
    WriteFile(base_ / "canary.txt", kCanary);
    WriteFile(root_ / "site.css", "body{color:red;margin:0}");
    WriteFile(root_ / "sub" / "index.html", "sub home");
    fs::create_symlink("site.css", root_ / "alias.css");
    statics_.Mount("/", root_);
  }
  void TearDown() override { fs::remove_all(base_); }

  std::optional<std::string> Body(std::string_view target) {
    const detail::StaticFile* file = statics_.Find(target, cache_, scratch_);
    if (file == nullptr) return std::nullopt;
    return file->body;
  }
  void NextCheck() { now_ += detail::FileCache::kRecheckAfter; }

  fs::path base_;
  fs::path root_;
  detail::FileCache::Clock::time_point now_{};
  detail::FileCache cache_{[this] { return now_; }};
  detail::StaticFiles statics_;
  detail::StaticFile scratch_;
};

TEST_F(FileCacheFollowsDiskTest, ServesFromMemoryUntilTheNextCheck) {
  ASSERT_EQ(Body("/site.css"), "body{color:red;margin:0}");
  WriteFile(root_ / "site.css", "edited");
  now_ += detail::FileCache::kRecheckAfter - 1ms;
  EXPECT_EQ(Body("/site.css"), "body{color:red;margin:0}");
  now_ += 1ms;
  EXPECT_EQ(Body("/site.css"), "edited");
}

TEST_F(FileCacheFollowsDiskTest, EditsDeletionsAndNewFilesShowAtTheNextCheck) {
  const std::string big(detail::FileCache::kMaxCachedFile + 1, 'x');
  const auto write = [this](const char* name, std::string text) {
    return [this, name, text] { WriteFile(root_ / name, text); };
  };
  const struct {
    const char* what;
    std::function<void()> change;
    const char* target;
    std::optional<std::string> body;
  } steps[] = {
      {"edited", write("site.css", "body{color:blue}"), "/site.css", "body{color:blue}"},
      {"edited, same size", write("site.css", "body{color:pink}"), "/site.css", "body{color:pink}"},
      {"replaced by a rename",
       [this] {
         WriteFile(root_ / "upload.tmp", "renamed in");
         fs::rename(root_ / "upload.tmp", root_ / "site.css");
       },
       "/site.css", "renamed in"},
      {"grown past the cache's limit", write("site.css", big), "/site.css", big},
      {"shrunk again", write("site.css", "small"), "/site.css", "small"},
      {"deleted", [this] { fs::remove(root_ / "site.css"); }, "/site.css", std::nullopt},
      {"put back", write("site.css", "back"), "/site.css", "back"},
      {"folder index edited", write("sub/index.html", "sub v2"), "/sub", "sub v2"},
      {"folder index deleted", [this] { fs::remove(root_ / "sub" / "index.html"); }, "/sub/",
       std::nullopt},
      {"symlink turned outward",
       [this] {
         fs::remove(root_ / "alias.css");
         fs::create_symlink(base_ / "canary.txt", root_ / "alias.css");
       },
       "/alias.css", std::nullopt},
  };
  for (const auto& step : steps) {
    Body(step.target);  // what the cache holds before the change
    step.change();
    NextCheck();
    EXPECT_EQ(Body(step.target), step.body) << step.what;
  }
}

TEST_F(FileCacheFollowsDiskTest, AVersionBeingSentOutlivesItsReplacement) {
  detail::StaticFile sending;  // the scratch of a connection still writing the old version
  const detail::StaticFile* old_version = statics_.Find("/site.css", cache_, sending);
  ASSERT_NE(old_version, nullptr);
  WriteFile(root_ / "site.css", "body{color:teal;margin:1}");
  NextCheck();
  EXPECT_EQ(Body("/site.css"), "body{color:teal;margin:1}");
  EXPECT_EQ(old_version->body, "body{color:red;margin:0}");
  EXPECT_NE(old_version->head.find("Content-Length: 24\r\n"), std::string::npos);
}

// Asks for `target` on the connection until it answers `status` (and `body`
// for a 200), within a few seconds.
bool Sees(testing::Client& client, const std::string& target, int status,
          std::string_view body = {}) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (!client.Send("GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n")) return false;
    const auto response = client.Read();
    if (!response) return false;
    if (response->status == status && (status != 200 || response->body == body)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Keep-alive connections on different IO threads, each with its own cache,
// all follow the disk.
TEST(StaticFilesServerTest, KeepAliveClientsSeeEditsDeletionsAndNewFiles) {
  const fs::path root = FreshTestDir("web-static-server");
  WriteFile(root / "style.css", "body{color:red}");
  App app(Config{.io_threads = 2});
  app.Static("/", root);
  const auto port = app.Start("127.0.0.1:0");
  ASSERT_TRUE(port) << port.error().Message();
  testing::Client first(*port);
  testing::Client second(*port);  // connections go to the IO threads in turn
  for (testing::Client* client : {&first, &second}) {
    ASSERT_TRUE(Sees(*client, "/style.css", 200, "body{color:red}"));
    ASSERT_TRUE(Sees(*client, "/new.css", 404));
  }

  WriteFile(root / "style.css", "body{color:blue;margin:0}");
  for (testing::Client* client : {&first, &second}) {
    EXPECT_TRUE(Sees(*client, "/style.css", 200, "body{color:blue;margin:0}"));
  }
  fs::remove(root / "style.css");
  for (testing::Client* client : {&first, &second}) {
    EXPECT_TRUE(Sees(*client, "/style.css", 404));
  }
  WriteFile(root / "new.css", "p{}");
  for (testing::Client* client : {&first, &second}) {
    EXPECT_TRUE(Sees(*client, "/new.css", 200, "p{}"));
  }
  app.Shutdown();
  fs::remove_all(root);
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
      // dotfiles are kept out; /.well-known/ alone is for clients
      {"/.git/HEAD", "/", std::nullopt},
      {"/.env", "/", std::nullopt},
      {"/css/.hidden.css", "/", std::nullopt},
      {"/static/.git/config", "/static", std::nullopt},
      {"/.well-known/acme-challenge/t0k-en_1", "/", ".well-known/acme-challenge/t0k-en_1"},
      {"//.well-known/security.txt", "/", ".well-known/security.txt"},
      {"/.well-known/.git/HEAD", "/", std::nullopt},
      {"/a/.well-known/x", "/", std::nullopt},
      {"/a.b/c.d", "/", "a.b/c.d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::SafeRelativePath(c.path, c.prefix), c.rel) << c.path << " under " << c.prefix;
  }
  EXPECT_FALSE(detail::SafeRelativePath(std::string_view("/a\0b", 4), "/"));
}

}  // namespace
}  // namespace web
