// Every public page of the repository's theme, as the real binary serves it
// with and without PAGE_SIZE (and SITE_URL, for the head's absolute tags),
// read by the Nu HTML checker on Debian's headless Java: no errors.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>

#include "tests/e2e/site_fixture.h"
#include "tests/support/process.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr const char* kJava = "/usr/bin/java";

struct Deploy {
  const char* name;
  std::map<std::string, std::string> settings;
  std::vector<std::pair<std::string, int>> pages;  // target, status
  std::string seed;                                // SQL run before the server starts
};

// A folder of its own under the temporary directory, removed at the end.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "velmora-html.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// The checker's errors, one line each: file, line and message.
std::vector<std::string> Errors(const std::string& report) {
  boost::system::error_code ec;
  const auto value = boost::json::parse(report, ec);
  if (ec || !value.is_object() || !value.as_object().contains("messages")) {
    return {"the checker printed no report: " + report};
  }
  std::vector<std::string> errors;
  for (const auto& message : value.at("messages").as_array()) {
    const auto& m = message.as_object();
    const auto line = m.contains("lastLine") ? boost::json::serialize(m.at("lastLine")) : "?";
    errors.push_back(Text(m.at("url")) + ":" + line + ": " + Text(m.at("type")) + ": " +
                     Text(m.at("message")));
  }
  return errors;
}

TEST(HtmlCheckTest, EveryPublicPageHasNoErrors) {
  const char* jar = std::getenv("VELMORA_VNU_JAR");
  ASSERT_NE(jar, nullptr) << "VELMORA_VNU_JAR is unset: scripts/test-env.d/40-html.sh";
  ASSERT_TRUE(fs::exists(jar)) << jar;

  TestDatabase db;
  db.Reset();
  const auto go = InsertTag(db, "Go & <Rust>", "go");
  InsertTag(db, "Empty", "empty");
  for (int i = 1; i <= 5; ++i) {
    ArticleRow row("post-" + std::to_string(i), "Post " + std::to_string(i) + " & <more>",
                   "2024-01-0" + std::to_string(i));
    row.preview_text = "Preview " + std::to_string(i);
    row.text = "<p>Body with <a href=\"/article/post-1\">a link</a> and <code>code</code>.</p>";
    if (i % 2 == 1) {
      row.image = "/favicon.svg";
      row.meta_desc = "About \"post\" " + std::to_string(i);
      row.meta_keywords = "c++, tests";
    }
    LinkTag(db, InsertArticle(db, row), go);
  }

  db.Exec(
      "INSERT INTO page (url, title, text, meta_desc, is_active) VALUES ('about', 'About & <me>', "
      "'<h2>Hello</h2><p>A <a href=\"/\">link</a>.</p>', 'Who \"writes\" here', true)");
  const std::vector<std::pair<std::string, int>> common = {
      {"/", 200},
      {"/about", 200},
      {"/tag/go", 200},
      {"/tag/empty", 200},
      {"/article/post-5", 200},
      {"/article/post-4", 200},
      {"/no/such/page", 404},
  };
  std::vector<Deploy> deploys = {
      {"one-page", DefaultSettings(FreePort()), common, ""},
      {"paged", DefaultSettings(FreePort()), common, ""},
  };
  deploys[1].settings["PAGE_SIZE"] = "2";
  deploys[1].settings["SITE_URL"] = "https://blog.example";
  // The site page's choices, every one made, in the shipped theme.
  deploys.push_back({"site-choices", DefaultSettings(FreePort()), common,
                     "INSERT INTO site_setting VALUES ('name', 'Кухня <Анны> & co'), "
                     "('description', 'Рецепты \"дома\"'), "
                     "('intro', E'## Привет\\n\\n* раз\\n* два <b>жирно</b>'), "
                     "('footer', 'Пишу сама <всегда>'), ('author_name', 'Анна'), "
                     "('author_bio', 'Готовит & пишет'), ('logo', '/favicon.svg'), "
                     "('image', '/favicon.svg'), ('keywords', 'еда, рецепты'), "
                     "('menu', '[{\"label\":\"О блоге\",\"kind\":\"page\",\"target\":\"/about\"},"
                     "{\"label\":\"Go & <Rust>\",\"kind\":\"tag\",\"target\":\"go\"},"
                     "{\"label\":\"Ленты\",\"kind\":\"feeds\",\"target\":\"\"}]')"});
  deploys.back().settings["SITE_URL"] = "https://blog.example";
  // The same choices with the site in English (the seeds add up).
  deploys.push_back({"english", DefaultSettings(FreePort()), common,
                     "INSERT INTO site_setting VALUES ('language', 'en')"});
  deploys.back().settings["SITE_URL"] = "https://blog.example";
  for (const auto& page : {std::pair<std::string, int>{"/?page=2", 200},
                           {"/?page=3", 200},
                           {"/tag/go?page=3", 200},
                           {"/?page=9", 404}}) {
    deploys[1].pages.push_back(page);
  }

  Folder folder;
  std::vector<std::string> argv = {kJava, "-jar", jar, "--errors-only", "--format", "json"};
  for (const Deploy& deploy : deploys) {
    if (!deploy.seed.empty()) db.Exec(deploy.seed);
    VelmoraServer server(Deployment(deploy.settings, {}));
    ASSERT_TRUE(server.Start()) << server.Process().Stderr();
    int n = 0;
    for (const auto& [target, status] : deploy.pages) {
      const auto response = Get(server.Port(), target);
      ASSERT_EQ(response.status, status) << deploy.name << " " << target << ": " << response.body;
      // The file's name says which page it is when the checker reports it.
      std::string name = std::string(deploy.name) + "-" + std::to_string(++n) + "-";
      for (const char c : target) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      const fs::path file = folder.Path() / (name + ".html");
      WriteFile(file, response.body);
      argv.push_back(file.string());
    }
  }
  // One run of the checker for every page: the JVM starts once.
  const auto result = RunProcess(argv, folder.Path());
  std::string errors;
  for (const auto& error : Errors(result.err)) errors += error + "\n";
  EXPECT_EQ(errors, "");
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
}

}  // namespace
}  // namespace e2e
