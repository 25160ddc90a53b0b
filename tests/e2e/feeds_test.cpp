// Feeds, the sitemap and robots.txt over HTTP against the test database,
// read by real readers' tools: Debian's feedparser for the feeds, xmllint for
// the sitemap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>

#include "tests/e2e/site_fixture.h"
#include "tests/support/process.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using boost::json::object;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// Debian's tools: the interpreter that has python3-feedparser, and xmllint.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kXmllint = "/usr/bin/xmllint";

// What feedparser made of the feed at `url`.
object ReadFeed(const std::string& url) {
  const auto result = RunProcess(
      {kPython, (RepoRoot() / "tests" / "e2e" / "feed_reader.py").string(), url}, RepoRoot());
  // A failed exit is recorded without stopping, so the parse below still runs and its message can
  // show both output streams.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  boost::system::error_code ec;
  auto value = boost::json::parse(result.out, ec);
  // The error_code overload of parse reports bad JSON here instead of throwing. An empty object
  // then stands for failure, and the caller must test for it before using at(), which throws on a
  // missing key.
  if (ec || !value.is_object()) {
    ADD_FAILURE() << "the reader printed no JSON object: " << result.out << result.err;
    return {};
  }
  return std::move(value.as_object());
}

// With no member name the items themselves become strings; with one, each item must be an object
// that holds it. A list or item of another shape throws, which gtest reports as a failure.
std::vector<std::string> Texts(const boost::json::value& list,
                               const std::string& member = std::string()) {
  std::vector<std::string> out;
  for (const auto& item : list.as_array()) {
    out.push_back(Text(member.empty() ? item : item.as_object().at(member)));
  }
  return out;
}

// The path of an absolute http address on 127.0.0.1:port, or "" when it is
// not one.
std::string LocalPath(const std::string& url, int port) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  return url.starts_with(origin + "/") ? url.substr(origin.size()) : std::string();
}

// SetUp empties the database but starts no server, because the tests need different settings. A
// test that wants absolute addresses from SeedArticles must call StartServer first, since that is
// what fills base_.
class FeedsTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.Reset(); }

  void StartServer(std::map<std::string, std::string> overrides = {},
                   std::filesystem::path web = {}) {
    auto settings = DefaultSettings(FreePort());
    // An override replaces the default of the same key or adds a new one.
    for (auto& [key, value] : overrides) settings[key] = std::move(value);
    auto options = Deployment(std::move(settings));
    options.web = std::move(web);
    server_ = std::make_unique<VelmoraServer>(std::move(options));
    ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();
    base_ = "http://127.0.0.1:" + std::to_string(server_->Port());
  }

  TestDatabase db_;
  // Declared after db_, so it is destroyed first and the server is gone before the database
  // object.
  std::unique_ptr<VelmoraServer> server_;
  std::string base_;
};

// A title with markup, an ampersand and a control character; a body with
// root-relative and other links.
struct Seeded {
  // titles and urls run in parallel: the same index means the same article. The inactive draft is
  // in neither.
  std::vector<std::string> titles;  // active, newest first
  std::vector<std::string> urls;
  std::string html;  // the newest article's body as a feed must carry it
};

// Inserts the rows and returns what a reader should get back for them. `base` goes only into the
// returned addresses, so tests that ignore the result pass an empty string.
Seeded SeedArticles(TestDatabase& db, const std::string& base) {
  // XML 1.0 has no way to carry the character \x01, so the expected title has U+FFFD (bytes EF BF
  // BD) in its place. The "<" in the address must come back as %3C.
  ArticleRow hostile("a<b", "Tom & <Jerry>\x01 ok", "2024-06-01");
  hostile.preview_text = "Preview & <more>";
  // Covers both quote styles and the cases to leave alone. The href and src that start with a
  // single slash gain the site's base, while alt="/x", the full address and the "//cdn.example"
  // one must stay as written.
  hostile.text =
      "<p><a href=\"/article/older\">older</a> <img src='/images/x.png' alt=\"/x\"> "
      "<a href=\"https://other.example/\">out</a> <a href=\"//cdn.example/y\">cdn</a></p>";
  ArticleRow middle("older", "Older", "2024-05-01");
  // The address is expected as percent-encoded UTF-8, with %20 for the space.
  ArticleRow oldest("привет мир", "Oldest", "2024-04-01");
  // The draft has the latest date, so if inactive articles leaked into a feed it would come first
  // and shift the titles.
  ArticleRow draft("draft", "Draft", "2024-07-01");
  draft.is_active = false;
  const auto hostile_id = InsertArticle(db, hostile);
  const auto middle_id = InsertArticle(db, middle);
  InsertArticle(db, oldest);
  InsertArticle(db, draft);
  // "go" is on the two newest articles, "zeta" on the newest alone and "unused" on none, which
  // separates an empty tag from an unknown one.
  const auto go = InsertTag(db, "Go & C", "go");
  LinkTag(db, hostile_id, go);
  LinkTag(db, middle_id, go);
  LinkTag(db, hostile_id, InsertTag(db, "Zeta", "zeta"));
  InsertTag(db, "Unused", "unused");
  return {
      {"Tom & <Jerry>\xEF\xBF\xBD ok", "Older", "Oldest"},
      {base + "/article/a%3Cb", base + "/article/older",
       base + "/article/%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82%20%D0%BC%D0%B8%D1%80"},
      "<p><a href=\"" + base + "/article/older\">older</a> <img src='" + base +
          "/images/x.png' alt=\"/x\"> <a href=\"https://other.example/\">out</a> "
          "<a href=\"//cdn.example/y\">cdn</a></p>",
  };
}

TEST_F(FeedsTest, ReadersParseBothFeedsAndATagFeed) {
  // Three articles are active, so a size of 2 must drop "Oldest" from the site's feeds.
  StartServer({{"FEED_SIZE", "2"}});
  const Seeded seeded = SeedArticles(db_, base_);
  struct Case {
    std::string path;
    std::string version;
    std::string content_type;
    std::string page;
  };
  const Case cases[] = {
      {"/rss.xml", "rss20", "application/rss+xml; charset=utf-8", base_ + "/"},
      {"/atom.xml", "atom10", "application/atom+xml; charset=utf-8", base_ + "/"},
      {"/tag/go/rss.xml", "rss20", "application/rss+xml; charset=utf-8", base_ + "/tag/go"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Get(server_->Port(), c.path).Header("Content-Type"), c.content_type);
    const object feed = ReadFeed(base_ + c.path);
    ASSERT_FALSE(feed.empty());
    // feedparser sets bozo when a feed is not well-formed, even if it could still extract entries
    // from it.
    EXPECT_FALSE(feed.at("bozo").as_bool()) << Text(feed.at("bozo_exception"));
    EXPECT_EQ(Text(feed.at("version")), c.version);
    EXPECT_EQ(Text(feed.at("link")), c.page);
    EXPECT_THAT(Text(feed.at("language")), HasSubstr("ru"));
    // Each link arrives as a pair of relation and address; the feed must name its own address as
    // "self".
    EXPECT_THAT(feed.at("links").as_array(),
                testing::Contains(boost::json::value(boost::json::array{"self", base_ + c.path})));

    // FEED_SIZE 2: the two newest active articles, which both carry "go".
    const auto& entries = feed.at("entries");
    EXPECT_THAT(Texts(entries, "title"), ElementsAre(seeded.titles[0], seeded.titles[1]));
    EXPECT_THAT(Texts(entries, "link"), ElementsAre(seeded.urls[0], seeded.urls[1]));
    EXPECT_THAT(Texts(entries, "id"), ElementsAre(seeded.urls[0], seeded.urls[1]));
    const object& newest = entries.as_array().at(0).as_object();
    // The row was given a date without a time, and noon UTC is expected: 1717200000 for midnight
    // plus 43200 seconds.
    EXPECT_EQ(newest.at("published").as_int64(), 1717243200) << "2024-06-01 12:00 UTC";
    EXPECT_EQ(Text(newest.at("summary")), "Preview & <more>");
    EXPECT_THAT(Texts(newest.at("content")), ElementsAre(seeded.html));
    EXPECT_THAT(Texts(newest.at("tags")), ElementsAre("Go & C", "Zeta"));
  }
}

// What the schema checker said of the JSON feed at `url`: nothing when valid.
std::string SchemaViolations(const std::string& url) {
  const auto result =
      RunProcess({kPython, (RepoRoot() / "tests" / "e2e" / "json_feed_check.py").string(),
                  (RepoRoot() / "tests" / "e2e" / "json_feed_1_1.schema.json").string(), url},
                 RepoRoot());
  return result.exit_code == 0 ? std::string() : result.out + result.err;
}

TEST_F(FeedsTest, JsonFeedsFollowTheSchemaAndCarryWhatTheXmlFeedsCarry) {
  // The site page's choices are read at start.
  db_.Exec(
      "INSERT INTO site_setting VALUES ('name', 'Кухня'), ('author_name', 'Анна \"А\"'), "
      "('language', 'en')");
  StartServer({{"FEED_SIZE", "2"}});
  const Seeded seeded = SeedArticles(db_, base_);
  db_.Exec("UPDATE article SET image = '/images/cover.png' WHERE url = 'a<b'");
  const struct {
    std::string path;
    std::string title;
    std::string page;
  } cases[] = {
      {"/feed.json", "Кухня", base_ + "/"},
      {"/tag/go/feed.json", "Кухня: Go & C", base_ + "/tag/go"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(SchemaViolations(base_ + c.path), "");
    const auto response = Get(server_->Port(), c.path);
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Type"), "application/feed+json; charset=utf-8");
    const object feed = boost::json::parse(response.body).as_object();
    EXPECT_EQ(Text(feed.at("title")), c.title);
    EXPECT_EQ(Text(feed.at("home_page_url")), c.page);
    EXPECT_EQ(Text(feed.at("feed_url")), base_ + c.path);
    EXPECT_EQ(Text(feed.at("authors").as_array().at(0).at("name")), "Анна \"А\"");
    EXPECT_EQ(Text(feed.at("language")), "en");
    // FEED_SIZE 2: the two newest active articles, which both carry "go".
    const auto& items = feed.at("items");
    EXPECT_THAT(Texts(items, "id"), ElementsAre(seeded.urls[0], seeded.urls[1]));
    EXPECT_THAT(Texts(items, "url"), ElementsAre(seeded.urls[0], seeded.urls[1]));
    EXPECT_THAT(Texts(items, "title"), ElementsAre("Tom & <Jerry>\x01 ok", "Older"));
    const object& newest = items.as_array().at(0).as_object();
    EXPECT_EQ(Text(newest.at("content_html")), seeded.html);
    EXPECT_EQ(Text(newest.at("summary")), "Preview & <more>");
    EXPECT_EQ(Text(newest.at("date_published")), "2024-06-01T12:00:00Z");
    EXPECT_THAT(Texts(newest.at("tags")), ElementsAre("Go & C", "Zeta"));
    EXPECT_EQ(Text(newest.at("image")), base_ + "/images/cover.png");
    EXPECT_FALSE(items.as_array().at(1).as_object().contains("image"));
  }
  EXPECT_EQ(Get(server_->Port(), "/tag/missing/feed.json").status, 404);
}

TEST_F(FeedsTest, SitemapIsWellFormedAndEveryLocAnswers) {
  StartServer();
  const Seeded seeded = SeedArticles(db_, base_);
  const auto response = Get(server_->Port(), "/sitemap.xml");
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("Content-Type"), "application/xml; charset=utf-8");
  const auto file = server_->Folder() / "sitemap.xml";
  WriteFile(file, response.body);

  const auto lint = RunProcess({kXmllint, "--noout", file.string()}, RepoRoot());
  EXPECT_EQ(lint.exit_code, 0) << lint.err;
  const auto count = RunProcess(
      {kXmllint, "--xpath", "count(//*[local-name()='loc'])", file.string()}, RepoRoot());
  ASSERT_EQ(count.exit_code, 0) << count.err;
  std::vector<std::string> locs;
  for (int i = 1; i <= std::stoi(count.out) && i <= 100; ++i) {
    const auto loc =
        RunProcess({kXmllint, "--xpath",
                    "string((//*[local-name()='loc'])[" + std::to_string(i) + "])", file.string()},
                   RepoRoot());
    locs.emplace_back(loc.out.substr(0, loc.out.find_last_not_of('\n') + 1));
  }
  std::vector<std::string> want = seeded.urls;
  want.push_back(base_ + "/");
  want.push_back(base_ + "/tag/go");
  want.push_back(base_ + "/tag/zeta");
  want.push_back(base_ + "/archive");
  want.push_back(base_ + "/tags");
  EXPECT_THAT(locs, UnorderedElementsAreArray(want));
  for (const std::string& loc : locs) {
    const std::string path = LocalPath(loc, server_->Port());
    ASSERT_FALSE(path.empty()) << loc;
    EXPECT_EQ(Get(server_->Port(), path).status, 200) << loc;
  }
}

TEST_F(FeedsTest, LinksComeFromSiteUrlElseFromAValidHostOfThatRequest) {
  struct Case {
    std::string site_url;
    std::string host;
    std::string base;
  };
  // Order matters: rows with the same site_url share one running server, so the first six test its
  // answers to changing hosts. An accepted host is lower-cased and keeps its port, a malformed one
  // becomes localhost, and the slash that ends SITE_URL is not doubled.
  const Case cases[] = {
      {"", "a.example", "http://a.example"},
      {"", "B.Example:8080", "http://b.example:8080"},
      {"", "a.example", "http://a.example"},  // after b: its own answer, from the cache
      {"", "[::1]:81", "http://[::1]:81"},
      {"", "bad_host!", "http://localhost"},
      {"", "a.example/<x>", "http://localhost"},
      {"https://blog.example/", "a.example", "https://blog.example"},
      {"https://blog.example/", "bad_host!", "https://blog.example"},
  };
  SeedArticles(db_, "");
  std::string running;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site_url + " " + c.host);
    // The first row's site_url equals the initial `running`, both empty, so the check for a null
    // server_ is what starts the first one.
    if (!server_ || running != c.site_url) {
      // Stops the old server before the new one is built; assignment alone would create the second
      // while the first still ran.
      server_.reset();
      StartServer(c.site_url.empty()
                      ? std::map<std::string, std::string>{}
                      : std::map<std::string, std::string>{{"SITE_URL", c.site_url}});
      running = c.site_url;
    }
    const std::vector<std::pair<std::string, std::string>> host = {{"Host", c.host}};
    const auto robots = Get(server_->Port(), "/robots.txt", host);
    EXPECT_EQ(robots.status, 200);
    EXPECT_EQ(robots.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(robots.body,
              "User-agent: *\nDisallow: /admin\nSitemap: " + c.base + "/sitemap.xml\n");
    for (const char* path : {"/rss.xml", "/atom.xml", "/tag/go/rss.xml", "/sitemap.xml"}) {
      const auto response = Get(server_->Port(), path, host);
      EXPECT_EQ(response.status, 200) << path;
      EXPECT_THAT(response.body, HasSubstr(c.base + "/article/older")) << path;
      // Looks for the other host's name, which would show an answer cached for a different
      // request. The seeded other.example and cdn.example contain neither searched name.
      EXPECT_THAT(response.body,
                  Not(HasSubstr(c.base == "http://a.example" ? "b.example" : "a.example")))
          << path;
    }
  }
}

TEST_F(FeedsTest, UnknownTagFeedIsNotFoundAndAStaticFileWins) {
  const auto web = std::filesystem::path(testing::TempDir()) / "feeds_web";
  // The folder has a fixed name, so files left by an earlier run are cleared.
  std::filesystem::remove_all(web);
  // Differs from the generated text, which disallows /admin, so the body shows which of the two
  // answered.
  WriteFile(web / "robots.txt", "User-agent: *\nDisallow: /\n");
  WriteFile(web / "atom.xml", "<feed/>");
  StartServer({}, web);
  SeedArticles(db_, "");
  EXPECT_EQ(Get(server_->Port(), "/tag/nothing/rss.xml").status, 404);
  EXPECT_EQ(Get(server_->Port(), "/tag/unused/rss.xml").status, 200) << "a tag without articles";
  EXPECT_EQ(Get(server_->Port(), "/robots.txt").body, "User-agent: *\nDisallow: /\n");
  EXPECT_EQ(Get(server_->Port(), "/atom.xml").body, "<feed/>");
  // The folder has no rss.xml, so this address is still generated.
  EXPECT_EQ(Get(server_->Port(), "/rss.xml").status, 200);
  // HEAD must give the same status and type as GET, with no body.
  const auto head = Send(
      server_->Port(), {.method = "HEAD", .target = "/tag/go/rss.xml", .headers = {}, .body = {}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Type"), "application/rss+xml; charset=utf-8");
  EXPECT_EQ(head.body, "");
}

}  // namespace
}  // namespace e2e
