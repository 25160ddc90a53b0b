// Conditional and encoded answers of the real binary with its own theme: for
// each kind of response and each Accept-Encoding a client may send, a body
// that decodes (by the codings' reference decoders and by curl) to the
// identity bytes, a tag of its own, a 304 for that tag with the same ETag,
// Cache-Control and Vary, and a HEAD that agrees with the GET.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "common/logger/test_support.h"
#include "common/web/test_http.h"
#include "tests/e2e/site_fixture.h"
#include "tests/support/process.h"
#include "tests/support/statement_log.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;

constexpr const char* kRevalidate = "public, no-cache";

struct Kind {
  const char* name;
  const char* target;
  const char* cache_control;
  bool compressible;
};

constexpr Kind kKinds[] = {
    {"main page", "/", kRevalidate, true},
    {"tag page", "/tag/go", kRevalidate, true},
    {"article page", "/article/post-1", kRevalidate, true},
    {"rss", "/rss.xml", kRevalidate, true},
    {"atom", "/atom.xml", kRevalidate, true},
    {"tag feed", "/tag/go/rss.xml", kRevalidate, true},
    {"sitemap", "/sitemap.xml", kRevalidate, true},
    {"archive", "/archive", kRevalidate, true},
    {"tag index", "/tags", kRevalidate, true},
    {"json feed", "/feed.json", kRevalidate, true},
    {"tag json feed", "/tag/go/feed.json", kRevalidate, true},
    {"robots", "/robots.txt", kRevalidate, false},  // a few bytes
    {"stylesheet", "/css/style.css", "public, max-age=300", true},
    {"versioned stylesheet", "/css/style.css?v=1", "public, max-age=31536000, immutable", true},
    {"icon", "/favicon.ico", "public, max-age=300", false},  // not text
};

struct Acceptance {
  const char* header;  // nullptr: none sent
  const char* coding;  // what a compressible answer comes in
};

constexpr Acceptance kAcceptances[] = {
    {nullptr, ""},
    {"br", "br"},
    {"gzip", "gzip"},
    {"gzip, deflate, br", "br"},
    {"br;q=0.5, gzip;q=0.9", "gzip"},
    {"gzip;q=0.2, br;q=0.7", "br"},
    {"identity", ""},
    {"*;q=0", ""},
};

class ConditionalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = std::make_unique<TestDatabase>();
    db_->Reset();
    const auto tag = InsertTag(*db_, "Go", "go");
    // Enough articles that every page, feed and the sitemap pass 1 KiB.
    for (int i = 1; i <= 12; ++i) {
      ArticleRow row("post-" + std::to_string(i), "Заметка " + std::to_string(i),
                     "2024-01-" + std::string(i < 10 ? "0" : "") + std::to_string(i));
      row.text = "<p>Текст заметки о кэше и шаблонах.</p>";
      row.preview_text = "Краткое содержание";
      LinkTag(*db_, InsertArticle(*db_, row), tag);
    }
    server_ = std::make_unique<VelmoraServer>(Deployment(DefaultSettings(FreePort()), {}));
    ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();
    // A static file's first read goes as it is while its compressed forms
    // are made in the background; the table is about the forms once made.
    ASSERT_TRUE(logger::test_support::WaitUntil(
        [] {
          return Ask("GET", "/css/style.css", {{"Accept-Encoding", "br"}})
                     .Header("Content-Encoding") == "br";
        },
        std::chrono::seconds(5)))
        << "the stylesheet never came compressed";
  }
  static void TearDownTestSuite() {
    server_.reset();
    db_.reset();
  }

  static HttpResponse Ask(const std::string& method, const std::string& target,
                          std::vector<std::pair<std::string, std::string>> headers) {
    return Send(server_->Port(), HttpRequest{method, target, std::move(headers), ""});
  }

  static std::vector<std::pair<std::string, std::string>> AcceptHeader(const Acceptance& a) {
    if (a.header == nullptr) return {};
    return {{"Accept-Encoding", a.header}};
  }

  static inline std::unique_ptr<TestDatabase> db_;
  static inline std::unique_ptr<VelmoraServer> server_;
};

TEST_F(ConditionalTest, EveryKindInEveryCodingWithItsTag304AndHead) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const HttpResponse identity = Ask("GET", kind.target, {});
    ASSERT_EQ(identity.status, 200);
    if (kind.compressible) {
      ASSERT_GE(identity.body.size(), 1024u);
    }
    std::set<std::string> tags;
    for (const Acceptance& acceptance : kAcceptances) {
      SCOPED_TRACE(acceptance.header ? acceptance.header : "(no Accept-Encoding)");
      const auto accept = AcceptHeader(acceptance);
      const HttpResponse get = Ask("GET", kind.target, accept);
      ASSERT_EQ(get.status, 200);
      const std::string coding = kind.compressible ? acceptance.coding : "";
      EXPECT_EQ(get.Header("Content-Encoding").value_or(""), coding);
      EXPECT_EQ(web::testing::Decode(coding, get.body), identity.body);
      EXPECT_EQ(get.Header("Content-Length"), std::to_string(get.body.size()));
      EXPECT_EQ(get.Header("Cache-Control"), kind.cache_control);
      EXPECT_EQ(get.Header("Vary").value_or("").find("Accept-Encoding") != std::string::npos,
                kind.compressible);
      const std::string etag = get.Header("ETag").value_or("");
      ASSERT_GE(etag.size(), 3u);
      EXPECT_TRUE(etag.front() == '"' && etag.back() == '"') << etag;
      tags.insert(coding + etag);

      const HttpResponse head = Ask("HEAD", kind.target, accept);
      EXPECT_EQ(head.status, 200);
      EXPECT_EQ(head.body, "");
      for (const char* name : {"Content-Length", "Content-Encoding", "Content-Type", "ETag", "Vary",
                               "Cache-Control"}) {
        EXPECT_EQ(head.Header(name), get.Header(name)) << "HEAD " << name;
      }

      auto conditional = accept;
      conditional.emplace_back("If-None-Match", etag);
      const HttpResponse not_modified = Ask("GET", kind.target, conditional);
      EXPECT_EQ(not_modified.status, 304);
      EXPECT_EQ(not_modified.body, "");
      for (const char* name : {"ETag", "Vary", "Cache-Control"}) {
        EXPECT_EQ(not_modified.Header(name), get.Header(name)) << "304 " << name;
      }
    }
    // One tag per coding: the same coding always had the same tag.
    EXPECT_EQ(tags.size(), kind.compressible ? 3u : 1u);
  }
}

// curl as a second reader: it decodes what it asked for and checks the
// framing on its own.
TEST_F(ConditionalTest, CurlDecodesTheCompressedAnswers) {
  for (const Kind& kind : kKinds) {
    const HttpResponse identity = Ask("GET", kind.target, {});
    for (const char* coding : {"br", "gzip"}) {
      const auto result =
          RunProcess({"/usr/bin/curl", "-sS", "--fail", "--compressed", "-H",
                      std::string("Accept-Encoding: ") + coding,
                      "http://127.0.0.1:" + std::to_string(server_->Port()) + kind.target},
                     RepoRoot());
      EXPECT_EQ(result.exit_code, 0) << kind.name << " " << coding << ": " << result.err;
      EXPECT_EQ(result.out, identity.body) << kind.name << " " << coding;
    }
  }
}

TEST_F(ConditionalTest, ACachedPageAnswers304WithoutAStatement) {
  StatementLog log(*db_);
  for (const char* target : {"/", "/tag/go", "/article/post-1", "/rss.xml", "/sitemap.xml",
                             "/archive", "/tags", "/feed.json"}) {
    const HttpResponse first = Ask("GET", target, {{"Accept-Encoding", "br"}});
    ASSERT_EQ(first.status, 200) << target;
    log.Since();
    const HttpResponse again =
        Ask("GET", target, {{"Accept-Encoding", "br"}, {"If-None-Match", *first.Header("ETag")}});
    EXPECT_EQ(again.status, 304) << target;
    EXPECT_EQ(Texts(log.Since()), "") << target;
  }
}

TEST_F(ConditionalTest, ErrorsAdministrationAndMetricsAreNeverStored) {
  const struct {
    const char* target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"/article/missing", {}, 404},
      {"/tag/missing/rss.xml", {}, 404},
      {"/admin/login", {}, 200},
      {"/admin/", {}, 302},
      {"/metrics", {}, 401},
      {"/metrics", {{"Authorization", "Basic bWV0cmljczptZXRyaWNzLXNlY3JldA=="}}, 200},
  };
  for (const auto& c : cases) {
    auto headers = c.headers;
    headers.emplace_back("Accept-Encoding", "br, gzip");
    const HttpResponse response = Ask("GET", c.target, headers);
    EXPECT_EQ(response.status, c.status) << c.target;
    EXPECT_EQ(response.Header("Cache-Control"), "no-store") << c.target;
    EXPECT_EQ(response.Header("ETag"), std::nullopt) << c.target;
    EXPECT_EQ(response.Header("Content-Encoding"), std::nullopt) << c.target;
  }
}

}  // namespace
}  // namespace e2e
