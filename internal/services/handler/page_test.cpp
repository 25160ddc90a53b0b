// The cache-or-build pattern through the whole request path: what reaches
// the builder and the template engine on misses, hits and stale renderings.
#include "internal/services/handler/page.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/web/app.h"
#include "common/web/test_http.h"
#include "internal/services/handler/page_cache.h"

namespace handler {
namespace {

using namespace std::chrono_literals;

// A cache over a plain map that ignores lifetimes, so an entry stays until a test clears it. Tests
// read `entries` to see what was stored and flip `keeps` to change what KeepsPages answers.
class MapCache final : public CacheService {
 public:
  std::pair<Bindings, bool> Get(std::string_view key) override {
    const auto it = entries.find(std::string(key));
    if (it == entries.end()) return {nullptr, false};
    return {it->second, true};
  }
  void Set(std::string_view key, Bindings value, std::optional<std::chrono::nanoseconds>) override {
    entries[std::string(key)] = std::move(value);
  }
  bool KeepsPages() const override { return keeps; }
  std::map<std::string, Bindings> entries;
  bool keeps = true;
};

// Prints the binding "title" and counts its renderings.
class CountingViews final : public web::Views {
 public:
  errors::Status Load() override { return {}; }
  errors::Status Render(std::string& out, std::string_view name, const view::Value& bindings,
                        std::string_view) override {
    // Counted before the name check, so a failed rendering counts too.
    ++renders;
    if (name != "page") return errors::Fail("no template " + std::string(name));
    out = "<h1>" + std::string(bindings.Lookup("title").AsText()) + "</h1>";
    return {};
  }
  int renders = 0;
};

class ServeCachedTest : public ::testing::Test {
 protected:
  ServeCachedTest()
      : views_(std::make_shared<CountingViews>()),
        app_(web::Config{.views = views_,
                         .error_handler = [](web::Ctx& ctx, const errors::Error& err) {
                           ctx.Status(errors::CodeOf(err).value_or(500));
                           ctx.SendString("error: " + err.Message());
                           return errors::Status{};
                         }}) {
    app_.Get("/:name", web::Placement::kFiber, [this](web::Ctx& ctx) {
      return page::ServeCached(
          ctx, cache_, std::string(ctx.Params("name")), "page",
          [&]() -> errors::Result<view::Map> {
            ++builds_;
            if (ctx.Params("name") == "broken") {
              return errors::Fail("database is down");
            }
            return view::Map{{"title", std::string(ctx.Params("name"))}};
          },
          [this] { return now_; });
    });
  }

  web::testing::Response Get(std::string_view path, const std::string& headers = "") {
    // The blank line that ends the request head is added here, so each line passed in `headers`
    // has to bring its own CRLF.
    return web::testing::ParseResponse(
        app_.Serve("GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n"));
  }

  // The members the route and the configuration use stand before `app_`: they are built before it
  // and destroyed after it.
  std::shared_ptr<CountingViews> views_;
  MapCache cache_;
  int builds_ = 0;
  CachedPage::Clock::time_point now_;  // the pages' clock, moved by hand
  web::App app_;
};

TEST_F(ServeCachedTest, AHitSendsTheFirstRenderingWithoutBuildingOrRendering) {
  const auto miss = Get("/news");
  EXPECT_EQ(miss.status, 200);
  EXPECT_EQ(miss.body, "<h1>news</h1>");
  EXPECT_EQ(miss.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(builds_, 1) << "the IO-thread attempt left the builder to the pool";
  EXPECT_EQ(views_->renders, 1);

  // Repeated hits have to leave both counters at one, the content type included in what is kept.
  for (int i = 0; i < 3; ++i) {
    const auto hit = Get("/news");
    EXPECT_EQ(hit.body, "<h1>news</h1>");
    EXPECT_EQ(hit.Header("Content-Type"), "text/html; charset=utf-8");
  }
  EXPECT_EQ(builds_, 1);
  EXPECT_EQ(views_->renders, 1);
}

TEST_F(ServeCachedTest, AStaleRenderingIsRenderedAgainFromTheCachedBindings) {
  ASSERT_EQ(Get("/news").status, 200);
  // The two steps straddle the limit: one nanosecond short of the lifetime the rendering is still
  // served, and at exactly the lifetime it is not.
  now_ += CachedPage::kRenderingLifetime - 1ns;
  EXPECT_EQ(Get("/news").body, "<h1>news</h1>");
  EXPECT_EQ(views_->renders, 1) << "still young";
  now_ += 1ns;
  EXPECT_EQ(Get("/news").body, "<h1>news</h1>");
  EXPECT_EQ(views_->renders, 2);
  EXPECT_EQ(Get("/news").body, "<h1>news</h1>");
  EXPECT_EQ(views_->renders, 2) << "the new rendering serves the next hit";
  // Ageing concerns the rendering alone; the bindings are still cached, so the builder is not
  // called again.
  EXPECT_EQ(builds_, 1);
}

TEST_F(ServeCachedTest, TheTagHeldIsAnswered304WithoutBuildingOrRendering) {
  const auto miss = Get("/news");
  const std::string etag = miss.Header("ETag").value_or("");
  // The tag is derived from the rendered bytes, so the test can compute it from the expected body.
  EXPECT_EQ(etag, web::EntityTag("<h1>news</h1>"));
  EXPECT_EQ(miss.Header("Cache-Control"), "public, no-cache");
  // The client sends back the tag it holds. The answer has no body but repeats the tag and the
  // caching rule.
  const auto again = Get("/news", "If-None-Match: " + etag + "\r\n");
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.Header("ETag"), etag);
  EXPECT_EQ(again.Header("Cache-Control"), "public, no-cache");
  EXPECT_EQ(builds_, 1);
  EXPECT_EQ(views_->renders, 1);
}

// Compressed once for the hits that share it; never for a page that serves
// only its own request.
TEST_F(ServeCachedTest, OnlyAPageTheCacheKeepsIsCompressed) {
  // The title echoes the name, so the body is 2048 characters plus 9 of markup, 2057 bytes.
  const std::string name(2048, 'n');
  for (const bool keeps : {true, false}) {
    cache_.keeps = keeps;
    // Without this the second pass would hit the page kept by the first and get its compressed
    // form.
    cache_.entries.clear();
    const auto response = Get("/" + name, "Accept-Encoding: br, gzip\r\n");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Encoding").value_or("identity"), keeps ? "br" : "identity")
        << (keeps ? "kept" : "not kept");
    EXPECT_EQ(response.Header("ETag").has_value(), true);
  }
}

TEST_F(ServeCachedTest, AFailedBuildStoresNothing) {
  // The second request has to reach the builder again, which shows that the failure was not
  // remembered.
  for (int i = 1; i <= 2; ++i) {
    const auto response = Get("/broken");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "error: database is down");
    EXPECT_EQ(builds_, i);
  }
  EXPECT_FALSE(cache_.entries.contains("broken"));
  EXPECT_EQ(views_->renders, 0);
}

TEST(CachedPageTest, ARenderingServesForItsLifetimeOnly) {
  CachedPage::Clock::time_point now;
  // The page holds the clock as a function over `now`, so changing the local variable ages the
  // rendering.
  const CachedPage page(view::Value(view::Map{}), [&now] { return now; });
  EXPECT_EQ(page.Rendering(), nullptr) << "nothing rendered yet";
  page.KeepRendering("html");
  now += CachedPage::kRenderingLifetime - 1ns;
  // Asserted rather than expected, because the next line dereferences the pointer.
  ASSERT_NE(page.Rendering(), nullptr);
  EXPECT_EQ(page.Rendering()->Bytes(), "html");
  now += 1ns;
  EXPECT_EQ(page.Rendering(), nullptr);
}

TEST(CachedPageTest, TheSameRenderingKeepsItsTagAndCompressedFormsWhileANewOneGetsItsOwn) {
  CachedPage::Clock::time_point now;
  const CachedPage page(view::Value(view::Map{}), [&now] { return now; });
  const std::string html(4096, 'x');
  const auto first = page.KeepRendering(html);
  ASSERT_TRUE(first->Has(web::Coding::kBrotli));
  // Ages the first rendering to its limit, so that the checks below show it being made young again
  // and not merely still being young.
  now += CachedPage::kRenderingLifetime;
  // Compares the pointers, not the bytes: the very same object has to come back, with its tag and
  // compressed forms.
  EXPECT_EQ(page.KeepRendering(html), first) << "made again for bytes it had already";
  EXPECT_EQ(page.Rendering(), first) << "and young again";
  const auto changed = page.KeepRendering(html + "y");
  EXPECT_NE(changed, first);
  EXPECT_NE(changed->Identity().etag, first->Identity().etag);
  EXPECT_EQ(page.Rendering(), changed);
}

}  // namespace
}  // namespace handler

namespace handler {
namespace {

// Dropping a list's page drops its later pages too, and nothing of another
// list whose key only begins or ends alike.
TEST(PageCacheTest, DeletingAListsPageDropsItsLaterPagesOnly) {
  // Uses the real memory cache, since Delete depends on its removal by predicate.
  PageCache cache(ttl_memory_cache::NewCache({}));
  const std::vector<std::string> dropped = {"tagrugo", "page2:tagrugo", "page12:tagrugo"};
  // Each key misses the rule in its own way: a longer first key, the same on a later page, a stray
  // character after the colon, no number, and a number that is not digits. The last belongs to
  // another list.
  const std::vector<std::string> kept = {"tagrugolang",    "page2:tagrugolang",
                                         "page2:xtagrugo", "page:tagrugo",
                                         "pagex:tagrugo",  "all-preview-articlesru"};
  for (const auto& key : dropped) cache.Set(key, std::make_shared<CachedPage>(view::Value()), {});
  for (const auto& key : kept) cache.Set(key, std::make_shared<CachedPage>(view::Value()), {});

  cache.Delete("tagrugo");

  for (const auto& key : dropped) EXPECT_FALSE(cache.Get(key).second) << key << " kept";
  for (const auto& key : kept) EXPECT_TRUE(cache.Get(key).second) << key << " dropped";
}

}  // namespace
}  // namespace handler
