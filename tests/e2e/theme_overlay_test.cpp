// A deployment's own theme (THEME_DIR) over the shipped one, through the real
// binary: its templates and static files replace the shipped ones by name,
// everything else stays shipped, and nothing outside the folder is read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/site_fixture.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

constexpr const char* kCanary = "CANARY-outside-the-theme";

// A theme folder beside a canary that links inside the theme point to.
class ThemeOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("velmora-theme-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(theme() / "templates");
    fs::create_directories(theme() / "web" / "css");
    WriteFile(root_ / "outside" / "canary.html", kCanary);
    WriteFile(root_ / "outside" / "canary.css", kCanary);
    db_.Reset();
    const auto tag = InsertTag(db_, "Six", "six");
    LinkTag(db_, InsertArticle(db_, ArticleRow("post-1", "Post one", "2024-01-01")), tag);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path theme() const { return root_ / "theme"; }

  // The real binary with the repository's theme and THEME_DIR set.
  std::unique_ptr<VelmoraServer> Serve() {
    auto settings = DefaultSettings(FreePort());
    settings["THEME_DIR"] = theme().string();
    auto server = std::make_unique<VelmoraServer>(Deployment(settings, {}));
    EXPECT_TRUE(server->Start()) << server->Process().Stderr();
    return server;
  }

  TestDatabase db_;
  fs::path root_;
};

TEST_F(ThemeOverlayTest, ThemeFilesReplaceShippedOnesByNameAndTheRestStay) {
  // The theme's own tag page, using the bindings the shipped one uses.
  WriteFile(theme() / "templates" / "tag.html",
            "<section class=\"own-tag\">{{ .ogTitle }}: {{ len .articles }}</section>");
  WriteFile(theme() / "web" / "css" / "style.css", "body { color: #123456; }");
  WriteFile(theme() / "web" / "theme-only.txt", "only in the theme");
  const auto server = Serve();

  const auto tag = Get(server->Port(), "/tag/six");
  ASSERT_EQ(tag.status, 200) << tag.body;
  EXPECT_THAT(tag.body, HasSubstr("<section class=\"own-tag\">Six: 1</section>"));
  EXPECT_THAT(tag.body, HasSubstr("<body>")) << "the shipped layout still wraps it";

  const auto article = Get(server->Port(), "/article/post-1");
  ASSERT_EQ(article.status, 200) << article.body;
  EXPECT_THAT(article.body, HasSubstr("class=\"post__title")) << "no theme file: shipped";

  const struct {
    const char* path;
    std::string body;
  } files[] = {
      {"/css/style.css", "body { color: #123456; }"},
      {"/theme-only.txt", "only in the theme"},
      {"/favicon.svg", ReadFile(RepoRoot() / "web" / "favicon.svg")},
  };
  for (const auto& file : files) {
    const auto got = Get(server->Port(), file.path);
    EXPECT_EQ(got.status, 200) << file.path;
    EXPECT_EQ(got.body, file.body) << file.path;
  }
  EXPECT_EQ(Get(server->Port(), "/templates/tag.html").status, 404)
      << "the theme's templates are not static files";
}

TEST_F(ThemeOverlayTest, LinksOutOfTheThemeAreRefusedAndTheShippedFileServes) {
  fs::create_symlink(root_ / "outside" / "canary.html", theme() / "templates" / "article.html");
  fs::create_symlink(root_ / "outside" / "canary.css", theme() / "web" / "css" / "style.css");
  fs::create_symlink(root_ / "outside", theme() / "web" / "out");
  const auto server = Serve();

  const auto article = Get(server->Port(), "/article/post-1");
  ASSERT_EQ(article.status, 200) << article.body;
  EXPECT_THAT(article.body, Not(HasSubstr(kCanary)));
  EXPECT_THAT(article.body, HasSubstr("class=\"post__title"));
  EXPECT_THAT(server->Process().Stderr(), HasSubstr("leads outside"))
      << "the operator learns why the theme's file was not used";

  const auto style = Get(server->Port(), "/css/style.css");
  EXPECT_EQ(style.status, 200);
  EXPECT_EQ(style.body, ReadFile(RepoRoot() / "web" / "css" / "style.css"));
  for (const char* path :
       {"/out/canary.css", "/css/../../outside/canary.css", "/%2e%2e/outside/canary.css"}) {
    const auto got = Get(server->Port(), path);
    EXPECT_THAT(got.body, Not(HasSubstr(kCanary))) << path;
  }
}

TEST(ThemeDirTest, AMissingThemeFolderEndsStartUpNamingIt) {
  TestDatabase().Reset();
  auto settings = DefaultSettings(FreePort());
  settings["THEME_DIR"] = "/nonexistent/velmora-theme";
  VelmoraServer server(Deployment(settings, {}));
  EXPECT_FALSE(server.Start());
  EXPECT_THAT(server.Process().Stderr(), HasSubstr("theme folder /nonexistent/velmora-theme"));
}

}  // namespace
}  // namespace e2e
