// Static files: what is served, what falls through to the routes, and that
// nothing outside the root is ever read.
#include "common/web/static_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "common/web/app.h"
#include "common/web/cookie.h"
#include "common/web/test_http.h"

namespace web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Written to each file the tests place outside a served root. The fall-through test looks for it
// in the whole raw response, so a leak in a header would be noticed as well as one in the body.
constexpr std::string_view kCanary = "CANARY-OUTSIDE-ROOT";

// Creates missing parent folders, then rewrites the file in place. The stream is a temporary, so
// it is flushed and closed when the statement ends, and the caller can read the file straight
// away.
void WriteFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// An empty folder under the temporary directory, named after this process
// and the running test so that parallel runs keep apart.
fs::path FreshTestDir(const std::string& stem) {
  // For process 1234 the stem "web-static" gives a name like
  // "web-static-1234-ServesFilesWithTypesAndIndexes". current_test_info() is null when no test
  // runs, so call this from SetUp or a test body.
  const fs::path dir =
      fs::temp_directory_path() / (stem + "-" + std::to_string(getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Clears what an earlier process with the same id may have left behind. The folder itself is not
  // created here; the first WriteFile below it does that.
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
  void TearDown() override {
    if (port_ != 0) app_->Shutdown();
    fs::remove_all(base_);
  }

  // Puts the target into the request line exactly as given, so percent escapes, backslashes and
  // doubled slashes reach the server unchanged. Returns the unparsed response, which lets tests
  // look at every byte.
  std::string Raw(const std::string& method, const std::string& target) {
    return app_->Serve(method + " " + target + " HTTP/1.1\r\nHost: t\r\n\r\n");
  }

  // A GET over a connection of the started server, whose IO threads keep
  // what they read (Serve reads every file afresh).
  testing::Response Get(const std::string& target, const std::string& accept) {
    if (port_ == 0) {
      const auto port = app_->Start("127.0.0.1:0");
      EXPECT_TRUE(port) << port.error().Message();
      port_ = port.value_or(0);
    }
    testing::Client client(port_);
    EXPECT_TRUE(client.Send("GET " + target + " HTTP/1.1\r\nHost: t\r\nAccept-Encoding: " + accept +
                            "\r\n\r\n"));
    return client.Read().value_or(testing::Response{});
  }

  fs::path base_;
  std::unique_ptr<App> app_;
  uint16_t port_ = 0;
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
      // The parser cuts the body by Content-Length, so the body check covers that header too: a
      // length too small truncates the body, and one too large leaves the response incomplete with
      // status 0.
      const auto response = testing::ParseResponse(Raw("GET", c.target));
      EXPECT_EQ(response.status, 200) << c.target;
      EXPECT_EQ(response.body, c.body) << c.target;
      EXPECT_EQ(response.Header("Content-Type"), c.type) << c.target;
    }
  }
  // HEAD must announce the 6 bytes of "body{}" without sending them, so the response has to end at
  // the blank line after the headers.
  const std::string head = Raw("HEAD", "/css/site.css");
  EXPECT_NE(head.find("Content-Length: 6\r\n"), std::string::npos);
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
}

// Validators: the tag of the bytes sent, the file's time; the tag decides
// when the client sends one. How long a copy may be used: a year for a
// versioned link, five minutes otherwise.
TEST_F(StaticFilesTest, TagsTimesAndCachePolicy) {
  const auto first = testing::ParseResponse(Raw("GET", "/css/site.css"));
  const std::string etag = EntityTag("body{}");
  EXPECT_EQ(first.Header("ETag"), etag);
  EXPECT_EQ(first.Header("Cache-Control"), "public, max-age=300");
  EXPECT_EQ(first.Header("Vary"), std::nullopt) << "too short to compress";
  // The expected date comes from the file system rather than from the response. st_mtime counts
  // whole seconds, which is also the precision of an HTTP date, so one second less is the nearest
  // earlier date a client can send.
  struct stat st {};
  ASSERT_EQ(stat((base_ / "web" / "css" / "site.css").c_str(), &st), 0);
  const auto seconds = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtime));
  const std::string last_modified = HttpDate(seconds);
  EXPECT_EQ(first.Header("Last-Modified"), last_modified);
  const std::string earlier = HttpDate(seconds - 1s);
  // Each entry in `headers` must bring its own CRLF, because only the blank line is added here.
  // The HEAD flag tells the parser not to expect the body that Content-Length announces.
  const auto with = [&](const std::string& headers, const std::string& target = "/css/site.css",
                        const std::string& method = "GET") {
    return testing::ParseResponse(
        app_->Serve(method + " " + target + " HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n"),
        method == "HEAD");
  };
  // A listed tag that matches gives 304 even when it is not the first in the list. Without a tag,
  // a date equal to or later than the file's time gives 304, while an earlier or unreadable date
  // gives the full 200.
  const struct {
    std::string headers;
    int status;
  } cases[] = {
      {"If-None-Match: " + etag + "\r\n", 304},
      {"If-None-Match: \"old\", " + etag + "\r\n", 304},
      {"If-None-Match: \"old\"\r\n", 200},
      {"If-Modified-Since: " + last_modified + "\r\n", 304},
      {"If-Modified-Since: " + HttpDate(seconds + 3600s) + "\r\n", 304},
      {"If-Modified-Since: " + earlier + "\r\n", 200},
      {"If-Modified-Since: not a date\r\n", 200},
      // The tag wins over the time.
      {"If-None-Match: \"old\"\r\nIf-Modified-Since: " + last_modified + "\r\n", 200},
      {"If-None-Match: " + etag + "\r\nIf-Modified-Since: " + earlier + "\r\n", 304},
  };
  for (const auto& c : cases) {
    for (const std::string method : {"GET", "HEAD"}) {
      const auto response = with(c.headers, "/css/site.css", method);
      EXPECT_EQ(response.status, c.status) << method << " " << c.headers;
      EXPECT_EQ(response.body, c.status == 200 && method == "GET" ? "body{}" : "") << c.headers;
      EXPECT_EQ(response.Header("ETag"), etag) << c.headers;
      EXPECT_EQ(response.Header("Last-Modified"), last_modified) << c.headers;
      EXPECT_EQ(response.Header("Cache-Control"), "public, max-age=300") << c.headers;
      // A 304 carries no Content-Length, whereas a 200 to HEAD still names the 6 bytes that GET
      // would send.
      EXPECT_EQ(response.Header("Content-Length"),
                c.status == 200 ? std::optional<std::string>("6") : std::nullopt)
          << c.headers;
    }
  }
  // A query parameter named exactly "v" marks a versioned link, whether it has a value, an empty
  // value or no "=", and wherever it stands in the query. The age is one year: 365 * 24 * 3600 =
  // 31536000 seconds.
  for (const char* target : {"/css/site.css?v=3", "/css/site.css?a=1&v=", "/css/site.css?v"}) {
    EXPECT_EQ(with("", target).Header("Cache-Control"), "public, max-age=31536000, immutable")
        << target;
  }
  // These keys merely begin or end with "v", so a match on part of the name would wrongly let
  // clients keep the file for a year.
  for (const char* target : {"/css/site.css?version=3", "/css/site.css?av=1"}) {
    EXPECT_EQ(with("", target).Header("Cache-Control"), "public, max-age=300") << target;
  }
}

// Asks for `target` in Brotli until it comes so, within a few seconds: the
// compressed forms of a new version are made in the background.
bool CompressedSoon(const std::function<testing::Response()>& get) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (get().Header("Content-Encoding") == "br") return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(StaticFilesTest, TextFilesGoCompressedAndTheRestAsTheyAre) {
  std::string css;
  for (int i = 0; i < 100; ++i) css += ".rule-" + std::to_string(i) + " { margin: 0 auto; }\n";
  WriteFile(base_ / "web" / "big.css", css);
  WriteFile(base_ / "web" / "big.png", css);
  const auto get = [&](const char* target, const char* accept) { return Get(target, accept); };
  ASSERT_TRUE(CompressedSoon([&] { return get("/big.css", "br"); }));
  std::set<std::string> tags;
  for (const char* accept : {"br", "gzip", "identity"}) {
    const auto response = get("/big.css", accept);
    const std::string coding = response.Header("Content-Encoding").value_or("");
    EXPECT_EQ(coding, std::string_view(accept) == "identity" ? "" : accept);
    EXPECT_EQ(testing::Decode(coding, response.body), css) << accept;
    EXPECT_EQ(response.Header("Vary"), "Accept-Encoding") << accept;
    EXPECT_EQ(response.Header("ETag"), EntityTag(response.body)) << accept;
    tags.insert(response.Header("ETag").value_or(""));
  }
  EXPECT_EQ(tags.size(), 3u);
  const auto image = get("/big.png", "br, gzip");
  EXPECT_EQ(image.Header("Content-Encoding"), std::nullopt);
  EXPECT_EQ(image.Header("Vary"), std::nullopt);
  EXPECT_EQ(image.body, css);
}

// Compressing a large text takes a while: the first reads of a new version
// get it as it is, with its own tag and Vary as ever, while its compressed
// forms are made off the thread that serves it.
TEST_F(StaticFilesTest, NewTextVersionGoesAsItIsUntilItsCompressedFormsAreMade) {
  std::string css;
  for (int i = 0; css.size() < detail::FileCache::kMaxCachedFile - 100; ++i) {
    css += ".rule-" + std::to_string(i * 7919 % 100003) + " { margin: " + std::to_string(i % 97) +
           "px auto; }\n";
  }
  WriteFile(base_ / "web" / "large.css", css);
  const auto get = [&] { return Get("/large.css", "br, gzip"); };
  const auto first = get();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.Header("Content-Encoding"), std::nullopt)
      << "the first read waited for the compression";
  EXPECT_EQ(first.body, css);
  EXPECT_EQ(first.Header("ETag"), EntityTag(css));
  EXPECT_EQ(first.Header("Vary"), "Accept-Encoding");
  ASSERT_TRUE(CompressedSoon(get));
  const auto later = get();
  EXPECT_EQ(testing::Decode("br", later.body), css);
  EXPECT_NE(later.Header("ETag"), first.Header("ETag"));
}

TEST_F(StaticFilesTest, NothingOutsideTheRootAndOddPathsFallThrough) {
  // Covers plain and escaped "..", escaped slashes, backslashes, a NUL, outward symlinks, a "."
  // segment, folders without an index and a missing file. Decoding "%252e%252e" once gives the
  // literal name "%2e%2e"; only a second decoding would turn it into "..".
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
    if (!file->stream) return file->body->Bytes();
    std::string bytes(file->stream->size, '\0');
    EXPECT_EQ(pread(file->stream->fd, bytes.data(), bytes.size(), 0),
              static_cast<ssize_t>(bytes.size()));
    return bytes;
  }
  void NextCheck() { now_ += detail::FileCache::kRecheckAfter; }

  fs::path base_;
  fs::path root_;
  detail::FileCache::Clock::time_point now_{};
  // The lambda reads now_ at each call, so changing now_ moves the cache's time without sleeping.
  // now_ is declared above cache_ and therefore initialized before the cache can ask for the time.
  detail::FileCache cache_{[this] { return now_; }};
  detail::StaticFiles statics_;
  detail::StaticFile scratch_;
};

TEST_F(FileCacheFollowsDiskTest, ServesFromMemoryUntilTheNextCheck) {
  ASSERT_EQ(Body("/site.css"), "body{color:red;margin:0}");
  WriteFile(root_ / "site.css", "edited");
  // One millisecond short of the interval the old text must still come from memory. The next
  // millisecond brings the age to exactly kRecheckAfter, which already counts as due.
  now_ += detail::FileCache::kRecheckAfter - 1ms;
  EXPECT_EQ(Body("/site.css"), "body{color:red;margin:0}");
  now_ += 1ms;
  EXPECT_EQ(Body("/site.css"), "edited");
}

TEST_F(FileCacheFollowsDiskTest, EditsDeletionsAndNewFilesShowAtTheNextCheck) {
  // One byte over the largest size the cache keeps, so the steps cross that limit upwards and then
  // back down.
  const std::string big(detail::FileCache::kMaxCachedFile + 1, 'x');
  const auto write = [this](const char* name, std::string text) {
    // The returned lambda copies `name` and `text`, because the parameters of `write` are gone by
    // the time a step runs.
    return [this, name, text] { WriteFile(root_ / name, text); };
  };
  // Steps run in order on one tree, each starting from what the last one left: "put back" needs
  // the deletion before it. The blue and pink texts are both 16 bytes, so a check of the size
  // alone would miss that edit.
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
         // Puts a different file under the name instead of rewriting the old one, as tools that
         // write a temporary file and then rename it do.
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
         // create_symlink fails if the name exists, so the old link goes first. The new target
         // lies outside the root, and the recheck must refuse it although the same path was served
         // before.
         fs::remove(root_ / "alias.css");
         fs::create_symlink(base_ / "canary.txt", root_ / "alias.css");
       },
       "/alias.css", std::nullopt},
  };
  for (const auto& step : steps) {
    // Without this lookup the one after the change could be a first read, which would say nothing
    // about noticing changes.
    Body(step.target);  // what the cache holds before the change
    step.change();
    NextCheck();
    EXPECT_EQ(Body(step.target), step.body) << step.what;
  }
}

// The main page and every other route's path name no file: the disk is
// asked about them once per check, not once per request.
TEST_F(FileCacheFollowsDiskTest, MissesAreRememberedUntilTheNextCheck) {
  for (const char* target : {"/", "/new.css", "/sub/new/"}) {
    ASSERT_EQ(Body(target), std::nullopt) << target;
  }
  WriteFile(root_ / "index.html", "home");
  WriteFile(root_ / "new.css", "p{}");
  fs::create_directories(root_ / "sub" / "new");
  WriteFile(root_ / "sub" / "new" / "index.html", "new home");
  now_ += detail::FileCache::kRecheckAfter - 1ms;
  for (const char* target : {"/", "/new.css", "/sub/new/"}) {
    EXPECT_EQ(Body(target), std::nullopt) << target;
  }
  now_ += 1ms;
  EXPECT_EQ(Body("/"), "home");
  EXPECT_EQ(Body("/new.css"), "p{}");
  EXPECT_EQ(Body("/sub/new/"), "new home");
}

// A client that asks for many made-up paths cannot grow the list of misses
// without bound, and a path forgotten that way is looked up again.
TEST_F(FileCacheFollowsDiskTest, TheListOfMissesIsBounded) {
  ASSERT_EQ(Body("/late.css"), std::nullopt);
  WriteFile(root_ / "late.css", "late");
  for (size_t i = 0; i < detail::FileCache::kMaxMisses; ++i) {
    ASSERT_EQ(Body("/missing-" + std::to_string(i)), std::nullopt);
  }
  EXPECT_EQ(Body("/late.css"), "late");
}

TEST_F(FileCacheFollowsDiskTest, AVersionBeingSentOutlivesItsReplacement) {
  // Body() below uses scratch_, so this lookup gets a scratch of its own that the second lookup
  // does not touch.
  detail::StaticFile sending;  // the scratch of a connection still writing the old version
  const detail::StaticFile* old_version = statics_.Find("/site.css", cache_, sending);
  ASSERT_NE(old_version, nullptr);
  WriteFile(root_ / "site.css", "body{color:teal;margin:1}");
  NextCheck();
  EXPECT_EQ(Body("/site.css"), "body{color:teal;margin:1}");
  // Bytes and tag must both still belong to the old version after the cache has moved on;
  // otherwise a response could mix two versions.
  EXPECT_EQ(old_version->body->Bytes(), "body{color:red;margin:0}");
  EXPECT_EQ(old_version->body->Identity().etag, EntityTag("body{color:red;margin:0}"));
}

// Threads read files into caches of their own; a version's body, with its
// tag and compressed forms, is made once and shared by them all.
TEST_F(FileCacheFollowsDiskTest, CachesOfOtherThreadsShareOneBodyPerVersion) {
  std::string css;
  for (int i = 0; i < 100; ++i) css += ".rule-" + std::to_string(i) + " { margin: 0 auto; }\n";
  WriteFile(root_ / "site.css", css);
  detail::FileCache other{[this] { return now_; }};
  detail::StaticFile other_scratch;
  const detail::StaticFile* here = statics_.Find("/site.css", cache_, scratch_);
  const detail::StaticFile* there = statics_.Find("/site.css", other, other_scratch);
  ASSERT_TRUE(here && there);
  EXPECT_EQ(here->body, there->body);
  for (int i = 0; i < 500 && here->body->CompressionPending(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(here->body->Has(Coding::kBrotli) && here->body->Has(Coding::kGzip));
  EXPECT_EQ(testing::Decode("br", here->body->Find(Coding::kBrotli)->bytes), css);

  const auto before = here->body;
  WriteFile(root_ / "site.css", css + "p{}");
  NextCheck();
  here = statics_.Find("/site.css", cache_, scratch_);
  there = statics_.Find("/site.css", other, other_scratch);
  EXPECT_NE(here->body, before);
  EXPECT_EQ(here->body, there->body);
  EXPECT_EQ(here->body->Bytes(), css + "p{}");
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
  // Port 0 lets the system pick a free port, so parallel runs do not collide.
  const auto port = app.Start("127.0.0.1:0");
  ASSERT_TRUE(port) << port.error().Message();
  testing::Client first(*port);
  testing::Client second(*port);  // connections go to the IO threads in turn
  // Both connections ask for both files before anything changes, so the later checks start from an
  // old style.css and a new.css already found missing.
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
  // Stops the server before its root is deleted.
  app.Shutdown();
  fs::remove_all(root);
}

TEST(SafeRelativePathTest, Table) {
  // An empty `rel` is the mounted folder itself; nullopt means the path is refused or lies outside
  // the prefix. The prefix matches whole segments, so "/staticx/a.js" is not under "/static", and
  // a slash at its end makes no difference. ".well-known" is accepted only as the first segment,
  // and dot names below it are still refused.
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
  // The explicit length of 4 keeps the NUL and the "b" after it. As a plain C string, like the
  // paths in the table, this would end at the NUL and test "/a".
  EXPECT_FALSE(detail::SafeRelativePath(std::string_view("/a\0b", 4), "/"));
}

}  // namespace
}  // namespace web
