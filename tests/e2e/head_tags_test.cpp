// What the theme's head tells link previews and search engines, through the
// real binary and database: feed links, the canonical address, Open Graph
// tags and the article's structured data, with and without SITE_URL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <regex>

#include "tests/e2e/site_fixture.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;

// Has no slash at the end. One test adds it and the other does not, and both expect the same
// addresses.
constexpr const char* kSite = "https://blog.example";

// An attribute value as the reader sees it.
std::string Unescaped(std::string text) {
  // &amp; must be last. "&amp;lt;" stands for the text "&lt;"; if the ampersand were decoded
  // first, the later &lt; pass would turn it into "<".
  static const std::pair<const char*, const char*> kEntities[] = {{"&lt;", "<"},    {"&gt;", ">"},
                                                                  {"&#34;", "\""},  {"&#39;", "'"},
                                                                  {"&quot;", "\""}, {"&amp;", "&"}};
  for (const auto& [entity, character] : kEntities) {
    // The search resumes after the character just put in, so "&amp;amp;" becomes "&amp;" and is
    // not decoded twice.
    for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::string_view(entity).size(), character);
    }
  }
  return text;
}

// The head's <meta property|name=... content=...> and <link rel=... href=...>
// as "og:title" -> value and "link:canonical" -> address; several alternate
// links are joined by spaces.
std::map<std::string, std::string> HeadTags(const std::string& page) {
  // Text in the body that looks like a tag is left out. Without "</head>", find gives npos and the
  // whole page is searched.
  const std::string head = page.substr(0, page.find("</head>"));
  std::map<std::string, std::string> tags;
  // Matches the exact attribute order and double quotes, so a tag written another way counts as
  // missing. The raw string needs its own delimiter because the pattern itself contains )".
  static const std::regex kMeta(R"re(<meta (?:property|name)="([^"]+)" content="([^"]*)">)re");
  for (std::sregex_iterator it(head.begin(), head.end(), kMeta), end; it != end; ++it) {
    // If a name occurs twice, the later value wins.
    tags[(*it)[1]] = Unescaped((*it)[2]);
  }
  // Other attributes may stand between rel and href, but rel must come first.
  static const std::regex kLink(
      R"re(<link rel="(canonical|alternate|prev|next)"[^>]* href="([^"]*)">)re");
  for (std::sregex_iterator it(head.begin(), head.end(), kLink), end; it != end; ++it) {
    // Addresses are joined in page order, so the expected "/rss.xml /atom.xml" also fixes which
    // feed comes first.
    std::string& value = tags["link:" + (*it)[1].str()];
    value += (value.empty() ? "" : " ") + Unescaped((*it)[2]);
  }
  return tags;
}

// The JSON-LD blocks of the page, parsed.
std::vector<boost::json::value> StructuredData(const std::string& page) {
  static const std::string kOpen = "<script type=\"application/ld+json\">";
  std::vector<boost::json::value> blocks;
  for (auto at = page.find(kOpen); at != std::string::npos; at = page.find(kOpen, at + 1)) {
    const auto from = at + kOpen.size();
    // The block ends at the first "</script>", as it does for a browser. A title that put this
    // text in unescaped would cut the JSON short, and parse would throw and fail the test.
    blocks.push_back(boost::json::parse(page.substr(from, page.find("</script>", from) - from)));
  }
  return blocks;
}

// SetUp fills the database but starts no server; each test starts its own, with or without
// SITE_URL.
class HeadTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Reset();
    // The title would end a script element if written out raw, and the description's quotes would
    // end an attribute, so both need escaping in the page.
    ArticleRow pictured("pictured", "Fish & <Chips> </script>", "2024-03-05");
    pictured.image = "/images/fish.png";
    pictured.meta_desc = "About \"fish\"";
    pictured_id_ = InsertArticle(db_, pictured);
    // Has neither a picture nor a description, so the description must fall back to the preview
    // text.
    ArticleRow plain("plain", "Plain", "2024-02-01");
    plain.preview_text = "Only a preview";
    InsertArticle(db_, plain);
    // The picture is already an absolute address on another host and must not gain the site's
    // base.
    ArticleRow remote("remote", "Remote", "2024-01-01");
    remote.image = "https://cdn.example/r.jpg";
    InsertArticle(db_, remote);
    // The tag's address has a "#" and a space, which links must carry as %23 and %20.
    LinkTag(db_, pictured_id_, InsertTag(db_, "C# .NET", "c# net"));
  }

  // The caller owns the server, which lives as long as the returned pointer. EXPECT is used
  // because gtest's ASSERT macros cannot return from a function that yields a value.
  std::unique_ptr<VelmoraServer> StartServer(std::map<std::string, std::string> settings) {
    auto server = std::make_unique<VelmoraServer>(Deployment(std::move(settings), {}));
    EXPECT_TRUE(server->Start()) << server->Process().Stderr();
    return server;
  }

  TestDatabase db_;
  std::uint64_t pictured_id_ = 0;
};

TEST_F(HeadTagsTest, EveryPageLinksItsFeedsAndDescribesItselfWithAbsoluteAddressesFromSiteUrl) {
  const std::string title = SiteText("head_title");
  const std::string feeds = "/rss.xml /atom.xml /feed.json";
  struct Case {
    std::string target;
    int status;
    std::map<std::string, std::string> with_site;  // what the head says with SITE_URL
    std::vector<std::string> absolute;             // of those, what it leaves out without SITE_URL
  };
  const Case cases[] = {
      {"/",
       200,
       {{"link:alternate", feeds},
        {"link:canonical", "https://blog.example/"},
        {"og:site_name", title},
        {"og:title", title},
        {"og:description", "список статей"},
        {"og:type", "website"},
        {"og:locale", "ru_RU"},
        {"og:url", "https://blog.example/"}},
       {"link:canonical", "og:url"}},
      // Unknown query parameters are not part of the page's address.
      {"/?utm_source=chat&page=1",
       200,
       {{"link:canonical", "https://blog.example/"}, {"og:url", "https://blog.example/"}},
       {"link:canonical", "og:url"}},
      {"/TAG/c%23%20net/",
       200,
       {{"link:alternate", feeds + " /tag/c%23%20net/rss.xml /tag/c%23%20net/feed.json"},
        {"link:canonical", "https://blog.example/tag/c%23%20net"},
        {"og:title", "C# .NET"},
        {"og:description", "статьи с тегом C# .NET"},
        {"og:type", "website"},
        {"og:url", "https://blog.example/tag/c%23%20net"}},
       {"link:canonical", "og:url"}},
      {"/article/pictured",
       200,
       {{"link:alternate", feeds},
        {"link:canonical", "https://blog.example/article/pictured"},
        {"og:site_name", title},
        {"og:title", "Fish & <Chips> </script>"},
        {"og:description", "About \"fish\""},
        {"og:type", "article"},
        {"og:locale", "ru_RU"},
        {"og:url", "https://blog.example/article/pictured"},
        {"og:image", "https://blog.example/images/fish.png"},
        {"twitter:card", "summary_large_image"},
        {"article:published_time", "2024-03-05T12:00:00Z"}},
       {"link:canonical", "og:url", "og:image", "twitter:card"}},
      // No description: the preview text; no picture: no image card.
      {"/article/plain",
       200,
       {{"og:description", "Only a preview"},
        {"og:image", ""},
        {"twitter:card", ""},
        {"article:published_time", "2024-02-01T12:00:00Z"}},
       {}},
      {"/article/remote",
       200,
       {{"og:image", "https://cdn.example/r.jpg"}, {"twitter:card", "summary_large_image"}},
       {"og:image", "twitter:card"}},
      {"/article/nope",
       404,
       {{"link:alternate", feeds},
        {"robots", "noindex"},
        {"link:canonical", ""},
        {"og:type", ""},
        {"og:title", ""}},
       {}},
  };
  for (const bool with_site : {true, false}) {
    auto settings = DefaultSettings(FreePort());
    if (with_site) settings["SITE_URL"] = std::string(kSite) + "/";
    const auto server = StartServer(std::move(settings));
    for (const Case& c : cases) {
      // A Host of its own: absolute addresses never come from the request.
      const auto response = Get(server->Port(), c.target, {{"Host", "evil.example"}});
      ASSERT_EQ(response.status, c.status) << c.target << ": " << response.body;
      EXPECT_THAT(response.body, Not(HasSubstr("evil.example"))) << c.target;
      const auto tags = HeadTags(response.body);
      for (const auto& [name, value] : c.with_site) {
        const bool left_out =
            !with_site && std::find(c.absolute.begin(), c.absolute.end(), name) != c.absolute.end();
        const auto found = tags.find(name);
        const std::string got = found == tags.end() ? "" : found->second;
        EXPECT_EQ(got, left_out ? "" : value)
            << c.target << " " << name << (with_site ? " with" : " without") << " SITE_URL";
      }
      if (c.status != 200) {
        EXPECT_TRUE(StructuredData(response.body).empty()) << c.target;
      }
    }
    // The error page alone is kept from the index.
    EXPECT_EQ(HeadTags(Get(server->Port(), "/").body).count("robots"), 0u);
  }
}

TEST_F(HeadTagsTest, TheArticleCarriesOneBlogPostingOnlyWithSiteUrl) {
  // The trigger dates the change now, after the publish time.
  db_.Exec("UPDATE article SET text = '<p>edited</p>' WHERE url = 'pictured'");
  // Takes the time the trigger stored, in the form the page should use: UTC whatever the session's
  // zone, whole seconds, and a literal T and Z. The edit comes before the page is fetched, so both
  // see the same value.
  const std::string modified = db_.Scalar(
      "SELECT to_char(updated_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
      "FROM article WHERE url = 'pictured'");

  auto settings = DefaultSettings(FreePort());
  settings["SITE_URL"] = kSite;
  const auto server = StartServer(settings);

  const auto page = Get(server->Port(), "/article/pictured").body;
  // The title's markup stays inside the JSON text: the script element goes on.
  EXPECT_THAT(page, Not(HasSubstr("<Chips> </script>")));
  const auto blocks = StructuredData(page);
  ASSERT_EQ(blocks.size(), 1u) << page;
  // The whole object is compared, so a missing or extra member fails too; the order of members
  // does not matter.
  EXPECT_EQ(blocks[0], (boost::json::object{{"@context", "https://schema.org"},
                                            {"@type", "BlogPosting"},
                                            {"headline", "Fish & <Chips> </script>"},
                                            {"datePublished", "2024-03-05T12:00:00Z"},
                                            {"dateModified", modified},
                                            {"image", "https://blog.example/images/fish.png"},
                                            {"url", "https://blog.example/article/pictured"},
                                            {"description", "About \"fish\""}}));
  // The front page and tag pages are lists and carry no posting, even with SITE_URL set.
  for (const char* target : {"/", "/tag/c%23%20net"}) {
    EXPECT_TRUE(StructuredData(Get(server->Port(), target).body).empty()) << target;
  }

  // The temporary server lives until the end of this statement, long enough for Get to finish. The
  // first server is still running, so this one asks for a port of its own.
  const auto without = Get(StartServer(DefaultSettings(FreePort()))->Port(), "/article/pictured");
  EXPECT_TRUE(StructuredData(without.body).empty()) << "no url to give it without SITE_URL";
}

}  // namespace
}  // namespace e2e
