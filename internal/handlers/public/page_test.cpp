// The cache-or-build pattern through the whole request path: what reaches
// the builder and the template engine on misses, hits and stale renderings.
#include "internal/handlers/public/page.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/suspend/suspend.h"
#include "common/web/app.h"
#include "common/web/test_http.h"
#include "internal/handlers/public/page_cache.h"
#include "internal/handlers/public/page_keys.h"

namespace handler {
namespace {

using namespace std::chrono_literals;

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
    return web::testing::ParseResponse(
        app_.Serve("GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n"));
  }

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
  now_ += CachedPage::kRenderingLifetime - 1ns;
  EXPECT_EQ(Get("/news").body, "<h1>news</h1>");
  EXPECT_EQ(views_->renders, 1) << "still young";
  now_ += 1ns;
  EXPECT_EQ(Get("/news").body, "<h1>news</h1>");
  EXPECT_EQ(views_->renders, 2);
  EXPECT_EQ(Get("/news").body, "<h1>news</h1>");
  EXPECT_EQ(views_->renders, 2) << "the new rendering serves the next hit";
  EXPECT_EQ(builds_, 1);
}

TEST_F(ServeCachedTest, TheTagHeldIsAnswered304WithoutBuildingOrRendering) {
  const auto miss = Get("/news");
  const std::string etag = miss.Header("ETag").value_or("");
  EXPECT_EQ(etag, web::EntityTag("<h1>news</h1>"));
  EXPECT_EQ(miss.Header("Cache-Control"), "public, no-cache");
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
  const std::string name(2048, 'n');
  for (const bool keeps : {true, false}) {
    cache_.keeps = keeps;
    cache_.entries.clear();
    const auto response = Get("/" + name, "Accept-Encoding: br, gzip\r\n");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Encoding").value_or("identity"), keeps ? "br" : "identity")
        << (keeps ? "kept" : "not kept");
    EXPECT_EQ(response.Header("ETag").has_value(), true);
  }
}

TEST_F(ServeCachedTest, AFailedBuildStoresNothing) {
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
  const CachedPage page(view::Value(view::Map{}), [&now] { return now; });
  EXPECT_EQ(page.Rendering(), nullptr) << "nothing rendered yet";
  page.KeepRendering("html");
  now += CachedPage::kRenderingLifetime - 1ns;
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
  now += CachedPage::kRenderingLifetime;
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
  PageCache cache(ttl_memory_cache::NewCache({}));
  const std::vector<std::string> dropped = {"tagrugo", "page2:tagrugo", "page12:tagrugo"};
  const std::vector<std::string> kept = {"tagrugolang",    "page2:tagrugolang",
                                         "page2:xtagrugo", "page:tagrugo",
                                         "pagex:tagrugo",  "all-preview-articlesru"};
  for (const auto& key : dropped) cache.Set(key, std::make_shared<CachedPage>(view::Value()), {});
  for (const auto& key : kept) cache.Set(key, std::make_shared<CachedPage>(view::Value()), {});

  cache.Delete("tagrugo");

  for (const auto& key : dropped) EXPECT_FALSE(cache.Get(key).second) << key << " kept";
  for (const auto& key : kept) EXPECT_TRUE(cache.Get(key).second) << key << " dropped";
}

// The pages that show what a dropped key shows go with it: a change notice
// names the sitemap and the RSS feeds, never the archive or the JSON feeds.
TEST(PageCacheTest, DroppingTheSitemapOrAnRssFeedDropsThePagesThatListTheSame) {
  const struct {
    std::string deleted;
    std::vector<std::string> dropped;
  } cases[] = {
      {SitemapKey("ru"), {SitemapKey("ru"), ArchiveKey("ru"), TagIndexKey("ru")}},
      {RssKey("ru"), {RssKey("ru"), JsonFeedKey("ru")}},
      {TagRssKey("ru"), {TagRssKey("ru"), TagJsonFeedKey("ru")}},
      {SitemapKey("en"), {SitemapKey("en"), ArchiveKey("en"), TagIndexKey("en")}},
  };
  const std::vector<std::string> all = {SitemapKey("ru"),      ArchiveKey("ru"),
                                        TagIndexKey("ru"),     RssKey("ru"),
                                        JsonFeedKey("ru"),     TagRssKey("ru"),
                                        TagJsonFeedKey("ru"),  MainPageKey("ru"),
                                        SitemapKey("en"),      ArchiveKey("en"),
                                        TagIndexKey("en"),     AtomKey("ru"),
                                        TagPageKey("ru", "s"), ArticlePageKey("ru", "archive")};
  for (const auto& c : cases) {
    PageCache cache(ttl_memory_cache::NewCache({}));
    for (const auto& key : all) cache.Set(key, std::make_shared<CachedPage>(view::Value()), {});
    cache.Delete(c.deleted);
    for (const auto& key : all) {
      const bool gone = std::find(c.dropped.begin(), c.dropped.end(), key) != c.dropped.end();
      EXPECT_EQ(cache.Get(key).second, !gone) << c.deleted << ": " << key;
    }
  }
}

// A build held between its read and its store, as a slow reader is.
class HeldBuild {
 public:
  CacheService::Builder Builder(std::string title) {
    return [this, title]() -> errors::Result<Bindings> {
      if (++builds == 1) read.count_down();
      go.wait();
      return std::make_shared<const CachedPage>(view::Value(view::Map{{"title", title}}));
    };
  }
  std::atomic<int> builds = 0;
  std::latch read{1};
  std::latch go{1};
};

std::string TitleOf(const Bindings& page) {
  return page ? std::string(page->Bindings().Lookup("title").AsText()) : "<none>";
}

TEST(PageCacheTest, APageReadBeforeADeletionIsNotStoredAfterIt) {
  struct Case {
    const char* key;
    std::function<void(PageCache&)> deletion;
  };
  const std::vector<Case> cases = {
      {"articleruold", [](PageCache& c) { c.Delete("articleruold"); }},
      {"page2:tagrugo", [](PageCache& c) { c.Delete("tagrugo"); }},
      {"indexru", [](PageCache& c) { c.Clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    PageCache cache(ttl_memory_cache::NewCache({}));
    HeldBuild held;
    errors::Result<Bindings> reader;
    std::jthread slow([&] {
      reader = cache.GetOrBuild(context::Context::Background(), c.key, held.Builder("before"));
    });
    held.read.wait();
    c.deletion(cache);
    held.go.count_down();
    slow.join();
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(TitleOf(*reader), "before") << "its own request is answered";
    EXPECT_FALSE(cache.Get(c.key).second) << "stored after the deletion";

    // The next miss reads again, and what it reads stays.
    (void)cache.GetOrBuild(context::Context::Background(), c.key, [] {
      return errors::Result<Bindings>(
          std::make_shared<const CachedPage>(view::Value(view::Map{{"title", "after"}})));
    });
    EXPECT_EQ(TitleOf(cache.Get(c.key).first), "after");
  }
}

TEST(PageCacheTest, FeedsReadBeforeADeletionAreNotStoredAfterIt) {
  PageCache cache(ttl_memory_cache::NewCache({}));
  const auto table = CachedDocuments::With(nullptr, "http://a",
                                           web::Representation::Make("<rss/>", "application/xml"),
                                           CachedDocuments::Clock::now(), 1h);
  {
    const auto claim = cache.ClaimDocuments("rssru");
    cache.Delete("rssru");
    cache.SetDocuments(claim, table);
  }
  EXPECT_EQ(cache.GetDocuments("rssru"), nullptr);
  const auto claim = cache.ClaimDocuments("rssru");
  cache.SetDocuments(claim, table);
  EXPECT_EQ(cache.GetDocuments("rssru"), table);
}

TEST(PageCacheTest, ConcurrentMissesOfOnePageBuildItOnce) {
  PageCache cache(ttl_memory_cache::NewCache({}));
  HeldBuild held;
  std::vector<std::string> titles(100);
  {
    std::vector<std::jthread> readers;
    for (auto& title : titles) {
      readers.emplace_back([&] {
        auto page =
            cache.GetOrBuild(context::Context::Background(), "indexru", held.Builder("built"));
        title = page ? TitleOf(*page) : page.error().Message();
      });
    }
    held.read.wait();
    // Time for the others to arrive; one that comes after the store finds
    // the page, so the count below holds however they are scheduled.
    std::this_thread::sleep_for(200ms);
    held.go.count_down();
  }
  EXPECT_EQ(held.builds.load(), 1);
  for (const auto& title : titles) EXPECT_EQ(title, "built");
}

// A fiber as the waits see it: Park waits for its waker on a condition of
// its own and counts, so a test can tell a parked wait from a blocked one.
class CountingFiber final : public suspend::Suspender {
 public:
  bool Here() const override { return true; }
  bool AwaitSocket(int, bool, suspend::Clock::time_point) override { return false; }
  std::function<void()> Waker() override {
    return [this] {
      std::lock_guard lock(mu_);
      woken_ = true;
      wake_.notify_all();
    };
  }
  void Park(suspend::Clock::time_point until) override {
    ++parks;
    std::unique_lock lock(mu_);
    wake_.wait_until(lock, until, [this] { return woken_; });
    woken_ = false;
  }
  void RunElsewhere(const std::function<void()>& work) override { work(); }
  std::atomic<int> parks = 0;

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool woken_ = false;
};

TEST(PageCacheTest, AWaiterOnAFiberParksItInsteadOfBlockingItsThread) {
  PageCache cache(ttl_memory_cache::NewCache({}));
  HeldBuild held;
  std::jthread builder([&] {
    (void)cache.GetOrBuild(context::Context::Background(), "indexru", held.Builder("built"));
  });
  held.read.wait();
  const auto fiber = std::make_shared<CountingFiber>();
  errors::Result<Bindings> waited;
  std::jthread waiter([&] {
    waited = cache.GetOrBuild(suspend::With(context::Context::Background(), fiber), "indexru",
                              held.Builder("built again"));
  });
  std::this_thread::sleep_for(300ms);  // the waiter joins and parks
  EXPECT_GE(fiber->parks.load(), 1);
  held.go.count_down();
  waiter.join();
  ASSERT_TRUE(waited.has_value());
  EXPECT_EQ(TitleOf(*waited), "built") << "woken by the build it waited for";
  EXPECT_EQ(held.builds.load(), 1);
}

TEST(PageCacheTest, AParkedWaiterSleepsUntilTheBuildEndsOrItsRequestGoes) {
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "the waiter's request went away" : "the build finished");
    PageCache cache(ttl_memory_cache::NewCache({}));
    HeldBuild held;
    std::jthread builder([&] {
      (void)cache.GetOrBuild(context::Context::Background(), "indexru", held.Builder("built"));
    });
    held.read.wait();
    const auto fiber = std::make_shared<CountingFiber>();
    context::CancelSource gone;
    errors::Result<Bindings> waited;
    std::jthread waiter([&] {
      waited =
          cache.GetOrBuild(suspend::With(context::Context::Background().WithCancel(gone), fiber),
                           "indexru", held.Builder("built again"));
    });
    // Long enough for a waiter that looks now and then to have looked often.
    std::this_thread::sleep_for(1200ms);
    if (cancelled) {
      gone.Cancel();
      waiter.join();
    }
    held.go.count_down();
    builder.join();
    if (waiter.joinable()) waiter.join();
    EXPECT_EQ(fiber->parks.load(), 1) << "parked once, woken by its event";
    EXPECT_EQ(waited.has_value(), !cancelled);
  }
}

TEST(PageCacheTest, AFailedBuildIsEveryWaitersOutcomeButAnAbandonedOneIsBuiltAgain) {
  PageCache cache(ttl_memory_cache::NewCache({}));
  for (const bool abandoned : {false, true}) {
    SCOPED_TRACE(abandoned ? "the builder's request went away" : "the database failed");
    context::CancelSource gone;
    const auto builder_ctx = context::Context::Background().WithCancel(gone);
    std::latch read{1};
    std::latch go{1};
    std::atomic<int> builds = 0;
    errors::Result<Bindings> waiter;
    std::jthread first([&] {
      (void)cache.GetOrBuild(builder_ctx, "indexru", [&]() -> errors::Result<Bindings> {
        ++builds;
        read.count_down();
        go.wait();
        if (abandoned) gone.Cancel();
        return errors::Fail("database is down");
      });
    });
    read.wait();
    std::jthread second([&] {
      waiter = cache.GetOrBuild(
          context::Context::Background(), "indexru", [&]() -> errors::Result<Bindings> {
            ++builds;
            return std::make_shared<const CachedPage>(view::Value(view::Map{{"title", "rebuilt"}}));
          });
    });
    std::this_thread::sleep_for(300ms);  // the second joins the first's build
    go.count_down();
    first.join();
    second.join();
    if (abandoned) {
      ASSERT_TRUE(waiter.has_value()) << waiter.error().Message();
      EXPECT_EQ(TitleOf(*waiter), "rebuilt");
    } else {
      ASSERT_FALSE(waiter.has_value());
      EXPECT_EQ(waiter.error().Message(), "database is down");
    }
    EXPECT_EQ(builds.load(), abandoned ? 2 : 1);
    cache.Clear();
  }
}

}  // namespace
}  // namespace handler
