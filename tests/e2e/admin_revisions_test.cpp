// The versions that saves of an article keep, against the real binary and
// database: what a save leaves behind (and that it sends no statement more),
// the list, one version with its changes, a restore as a new save, a restore
// the form's rules refuse, and what a deletion does to them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/e2e/admin_fixture.h"
#include "tests/support/process.h"
#include "tests/support/velmora_server.h"

namespace admin_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace json = boost::json;

constexpr const char* kTextA = "# Заголовок\n\nабзац один\n\nконец\n";
constexpr const char* kTextB = "# Заголовок\n\nабзац два\n\nконец\n";

// A valid Markdown article form; `tags` are the chosen tag ids.
Fields Form(const std::string& title, const std::string& text, const std::vector<std::string>& tags,
            const std::string& url = "kept") {
  Fields fields = {{"title", title},       {"image", "/images/cover.svg"},
                   {"url", url},           {"text", text},
                   {"format", "markdown"}, {"preview_text", ""},
                   {"meta_keywords", ""},  {"meta_description", ""},
                   {"is_active", "true"},  {"publish_time", "2024-05-06"}};
  for (const auto& tag : tags) fields.emplace_back("tag", tag);
  return fields;
}

json::value Keys(std::initializer_list<const char*> keys) {
  json::array out;
  for (const char* key : keys) out.emplace_back(key);
  return out;
}

std::string Str(const json::value& value) {
  return value.is_string() ? std::string(value.get_string()) : json::serialize(value);
}

// Characters of a UTF-8 text.
std::uint64_t Characters(std::string_view text) {
  return static_cast<std::uint64_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Saves through the pages and reads back what they kept.
class RevisionsBase : public AdminTest {
 protected:
  std::string Add(const Fields& form) {
    const auto response = Post("/admin/article/add", form);
    EXPECT_EQ(response.status, 302) << response.body;
    for (const auto& [key, value] : form) {
      if (key == "url") return db_.Scalar("SELECT id FROM article WHERE url = '" + value + "'");
    }
    return "";
  }
  void Save(const std::string& id, const Fields& form) {
    const auto response = Post("/admin/article/edit/" + id, form);
    EXPECT_EQ(response.status, 302) << response.body;
  }
  // The kept versions' ids, oldest first.
  std::vector<std::string> RevisionIDs(const std::string& article) {
    std::vector<std::string> ids;
    for (const auto& row : db_.Query(
             "SELECT id FROM article_revision WHERE article_id = " + article + " ORDER BY id")) {
      ids.push_back(row[0]);
    }
    return ids;
  }
  // title, url, markdown, tags (JSON) of one kept version.
  std::vector<std::string> Revision(const std::string& id) {
    const auto rows = db_.Query(
        "SELECT title, url, coalesce(markdown, '<none>'), tags::text FROM article_revision "
        "WHERE id = " +
        id);
    return rows.empty() ? std::vector<std::string>{} : rows[0];
  }
  std::vector<std::string> Current(const std::string& id) {
    const auto rows = db_.Query(
        "SELECT a.title, a.url, coalesce(s.markdown, '<none>'), (SELECT string_agg(tag_id::text, "
        "',' ORDER BY tag_id) FROM article_tag WHERE article_id = a.id) FROM article a LEFT JOIN "
        "article_source s ON s.article_id = a.id WHERE a.id = " +
        id);
    return rows.empty() ? std::vector<std::string>{} : rows[0];
  }

  // Three versions: "Первая" with text A and tags 1, 2; "Вторая" with the
  // same text and tags; "Вторая" with text B and tags 2, 3, the one in
  // place. Gives the article's id.
  std::string ThreeVersions() {
    const std::string id = Add(Form("Первая", kTextA, {"1", "2"}));
    Save(id, Form("Вторая", kTextA, {"1", "2"}));
    Save(id, Form("Вторая", kTextB, {"2", "3"}));
    return id;
  }
};

// Three tags, ids 1 to 3, and the templates that print their bindings.
class RevisionsTest : public RevisionsBase {
 protected:
  void SetUp() override {
    RevisionsBase::SetUp();
    db_.Exec(
        "INSERT INTO tag (tag, url) SELECT 'Тег ' || n, 'tag-' || n FROM generate_series(1, 3) n");
    StartServer();
    SignIn();
  }
};

const char* const kTags12 =
    R"([{"id": 1, "tag": "Тег 1", "url": "tag-1"}, {"id": 2, "tag": "Тег 2", "url": "tag-2"}])";

TEST_F(RevisionsTest, ASaveSendsItsOwnStatementsAndKeepsTheVersionItReplaced) {
  const std::string id = Add(Form("Первая", kTextA, {"1", "2"}));
  ASSERT_THAT(RevisionIDs(id), ::testing::IsEmpty()) << "an addition replaces nothing";
  StatementLog log(db_);
  Save(id, Form("Вторая", kTextB, {"2", "3"}));

  std::vector<std::string> transaction;
  bool inside = false;
  for (const auto& s : log.Since()) {
    if (s.text.starts_with("BEGIN")) inside = true;
    if (inside) transaction.push_back(s.text);
    if (s.text == "COMMIT") inside = false;
    EXPECT_THAT(s.text, Not(HasSubstr("revision"))) << "the trigger keeps it, not the server";
  }
  using ::testing::StartsWith;
  EXPECT_THAT(transaction, ElementsAre(StartsWith("BEGIN"), StartsWith("UPDATE article SET"),
                                       StartsWith("INSERT INTO article_tag"),
                                       StartsWith("DELETE FROM article_tag"),
                                       StartsWith("INSERT INTO article_source"),
                                       StartsWith("SELECT pg_notify("), "COMMIT"));
  // The tags and the source kept are those before the save: the article's
  // update comes before the link and source statements.
  const auto kept = RevisionIDs(id);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_THAT(Revision(kept[0]), ElementsAre("Первая", "kept", kTextA, kTags12));
  EXPECT_THAT(Current(id), ElementsAre("Вторая", "kept", kTextB, "2,3"));
}

TEST_F(RevisionsTest, ASaveThatRollsBackKeepsNothing) {
  const std::string id = Add(Form("Первая", kTextA, {"1"}));
  // The link insert fails on a tag that is gone, after the article's update.
  db_.Exec("DELETE FROM tag WHERE id = 3");
  EXPECT_EQ(Post("/admin/article/edit/" + id, Form("Вторая", kTextB, {"3"})).status, 500);
  EXPECT_THAT(RevisionIDs(id), ::testing::IsEmpty());
  EXPECT_THAT(Current(id), ElementsAre("Первая", "kept", kTextA, "1"));
}

TEST_F(RevisionsTest, TheListShowsTheArticleNowAndEachKeptVersionWithWhatChanged) {
  const std::string id = ThreeVersions();
  const auto kept = RevisionIDs(id);
  ASSERT_EQ(kept.size(), 2u);
  const auto response = Get("/admin/article/revisions/" + id);
  ASSERT_EQ(response.status, 200) << response.body;
  const json::value bindings = Bindings(response);
  const auto& b = bindings.as_object();
  EXPECT_EQ(Str(b.at("title")), "Версии статьи");
  EXPECT_EQ(Str(b.at("article").at("Title")), "Вторая");

  const auto& current = b.at("current").as_object();
  EXPECT_EQ(current.at("ID").to_number<int>(), 0);
  EXPECT_EQ(current.at("Changes"), Keys({"text", "tags"}));
  EXPECT_EQ(current.at("Size").to_number<std::uint64_t>(), Characters(kTextB))
      << "characters, not bytes";
  const auto& revisions = b.at("revisions").as_array();
  ASSERT_EQ(revisions.size(), 2u);
  // Newest first; each against the version before it.
  EXPECT_EQ(revisions[0].at("ID").to_number<std::uint64_t>(), std::stoull(kept[1]));
  EXPECT_EQ(Str(revisions[0].at("Title")), "Вторая");
  EXPECT_EQ(revisions[0].at("Changes"), Keys({"title"}));
  EXPECT_EQ(revisions[0].at("Oldest"), json::value(false));
  EXPECT_EQ(Str(revisions[1].at("Title")), "Первая");
  EXPECT_EQ(revisions[1].at("Oldest"), json::value(true));
  EXPECT_EQ(revisions[1].at("Size").to_number<std::uint64_t>(), Characters(kTextA));
  for (const auto& entry : revisions) {
    EXPECT_THAT(std::string(entry.at("SavedAt").as_string()), HasSubstr(" 20"));
    EXPECT_THAT(std::string(entry.at("ReplacedAt").as_string()), HasSubstr(":"));
  }
}

TEST_F(RevisionsTest, AVersionShowsItsFieldsAndItsTextsChangesAgainstEitherNeighbour) {
  const std::string id = ThreeVersions();
  const std::string second = RevisionIDs(id).at(1);
  const std::string page = "/admin/article/revisions/" + id + "/" + second;

  // Against the version before it: only the title changed.
  const json::value before = Bindings(Get(page));
  EXPECT_EQ(Str(before.at("compare")), "previous");
  EXPECT_EQ(before.at("revision").at("Changes"), Keys({"title"}));
  EXPECT_EQ(Str(before.at("fields").at("Title")), "Вторая");
  EXPECT_EQ(Str(before.at("fields").at("Text")), kTextA);
  EXPECT_EQ(Str(before.at("fields").at("Format")), "markdown");
  EXPECT_EQ(Str(before.at("other").at("Title")), "Первая");
  EXPECT_EQ(before.at("hunks"), json::value(json::array()));

  // Against the article now: what restoring it would change, the text line
  // by line from the article's to this version's.
  db_.Exec("DELETE FROM tag WHERE id = 1");
  const json::value now = Bindings(Get(page + "?compare=current"));
  EXPECT_EQ(Str(now.at("compare")), "current");
  EXPECT_EQ(now.at("revision").at("Changes"), Keys({"text", "tags"}));
  EXPECT_EQ(now.at("fields").at("Tags"), json::parse(R"([{"ID": 1, "Tag": "Тег 1", "Exists": false},
                                                         {"ID": 2, "Tag": "Тег 2", "Exists": true}])"));
  EXPECT_EQ(now.at("hunks"), json::parse(R"([{"BeforeLine": 1, "AfterLine": 1, "Lines": [
      {"Change": "kept", "Text": "# Заголовок"}, {"Change": "kept", "Text": ""},
      {"Change": "removed", "Text": "абзац два"}, {"Change": "added", "Text": "абзац один"},
      {"Change": "kept", "Text": ""}, {"Change": "kept", "Text": "конец"}]}])"));

  // The oldest has nothing before it.
  const json::value oldest =
      Bindings(Get("/admin/article/revisions/" + id + "/" + RevisionIDs(id).at(0)));
  EXPECT_EQ(oldest.at("revision").at("Oldest"), json::value(true));
  EXPECT_FALSE(oldest.as_object().contains("hunks"));
}

TEST_F(RevisionsTest, ARestoreIsANewSaveThatKeepsTheVersionItReplaces) {
  const std::string id = ThreeVersions();
  const std::string first = RevisionIDs(id).at(0);
  // The public page is cached before the restore.
  ASSERT_THAT(testing_support::Get(Port(), "/article/kept").body, HasSubstr("Вторая"));

  StatementLog log(db_);
  const auto response =
      Post("/admin/article/edit/" + id, {{"restore", first}, {"action", "apply"}});
  ASSERT_EQ(response.status, 200) << response.body;
  // The edit page again, with the form as saved.
  const json::value bindings = Bindings(response);
  EXPECT_EQ(Str(bindings.at("form").at("Title")), "Первая");
  EXPECT_EQ(Str(bindings.at("form").at("Text")), kTextA);
  EXPECT_EQ(bindings.at("form").at("Tags"), json::parse(R"(["1", "2"])"));
  EXPECT_EQ(bindings.at("errors"), json::value(json::object()));

  EXPECT_THAT(Current(id), ElementsAre("Первая", "kept", kTextA, "1,2"));
  const auto kept = RevisionIDs(id);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_THAT(
      Revision(kept[2]),
      ElementsAre(
          "Вторая", "kept", kTextB,
          R"([{"id": 2, "tag": "Тег 2", "url": "tag-2"}, {"id": 3, "tag": "Тег 3", "url": "tag-3"}])"));
  EXPECT_THAT(Texts(log.Since()), HasSubstr("pg_notify"));
  EXPECT_THAT(testing_support::Get(Port(), "/article/kept").body, HasSubstr("Первая"))
      << "the restore drops the cached page like a save";

  // Without "action" a restore returns to the list, like a save.
  const auto back = Post("/admin/article/edit/" + id, {{"restore", kept[2]}});
  EXPECT_EQ(back.status, 302);
  EXPECT_EQ(back.Header("Location"), std::optional<std::string>("/admin"));
  EXPECT_THAT(Current(id), ElementsAre("Вторая", "kept", kTextB, "2,3"));
}

TEST_F(RevisionsTest, ARestoreTheRulesRefuseShowsTheVersionInTheEditorAndWritesNothing) {
  struct Case {
    std::string name;
    std::function<std::string()> prepare;  // gives the version to restore
    std::string error_key;
  };
  const Case cases[] = {
      {"its address now belongs to another article",
       [this] {
         const std::string id = Add(Form("Первая", kTextA, {}, "taken"));
         Save(id, Form("Первая", kTextA, {}, "moved"));
         Add(Form("Другая", kTextB, {}, "taken"));
         return RevisionIDs(id).at(0);
       },
       "ArticleForm.URL"},
      {"it has no cover: it was stored before covers were checked",
       [this] {
         const std::string id = db_.Scalar(
             "INSERT INTO article (url, title, publish_time, text, is_active) VALUES "
             "('old', 'Старая', now(), '<p>старый</p>', true) RETURNING id");
         db_.Exec("UPDATE article SET image = '/images/new.svg' WHERE id = " + id);
         return RevisionIDs(id).at(0);
       },
       "ArticleForm.Image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.Exec("TRUNCATE article CASCADE");
    const std::string revision = c.prepare();
    const std::string id =
        db_.Scalar("SELECT article_id FROM article_revision WHERE id = " + revision);
    const auto before = Current(id);
    const std::size_t kept = RevisionIDs(id).size();
    StatementLog log(db_);

    const auto response =
        Post("/admin/article/edit/" + id, {{"restore", revision}, {"action", "apply"}});
    ASSERT_EQ(response.status, 200) << response.body;
    const json::value bindings = Bindings(response);
    EXPECT_TRUE(bindings.at("errors").as_object().contains(c.error_key)) << bindings;
    EXPECT_EQ(Str(bindings.at("form").at("Title")),
              db_.Scalar("SELECT title FROM article_revision WHERE id = " + revision))
        << "the version's values, for the author to mend and save";
    EXPECT_THAT(Texts(log.Since()), Not(HasSubstr("UPDATE")));
    EXPECT_EQ(Current(id), before);
    EXPECT_EQ(RevisionIDs(id).size(), kept);
  }
}

TEST_F(RevisionsTest, AddressesThatNameNoVersion) {
  const std::string id = ThreeVersions();
  const std::string other = Add(Form("Другая", kTextA, {}, "other"));
  Save(other, Form("Другая 2", kTextA, {}, "other"));
  const std::string others_version = RevisionIDs(other).at(0);
  struct Case {
    std::string method;
    std::string target;
    Fields body;
    int status;
  };
  const Case cases[] = {
      {"GET", "/admin/article/revisions/999", {}, 404},
      {"GET", "/admin/article/revisions/" + id + "/999", {}, 404},
      {"GET", "/admin/article/revisions/" + id + "/" + others_version, {}, 404},
      {"POST", "/admin/article/edit/" + id, {{"restore", "999"}}, 404},
      {"POST", "/admin/article/edit/" + id, {{"restore", others_version}}, 404},
      {"POST", "/admin/article/edit/" + id, {{"restore", "first"}}, 500},
  };
  const auto before = Current(id);
  for (const Case& c : cases) {
    const auto response = c.method == "GET" ? Get(c.target) : Post(c.target, c.body);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
  }
  EXPECT_EQ(Current(id), before);
  EXPECT_THAT(AwaitLoggedMessages(1), ElementsAre(HasSubstr("restore")));

  // Signed out, the pages are the sign-in page's like every other.
  const auto anonymous = testing_support::Get(Port(), "/admin/article/revisions/" + id);
  EXPECT_EQ(anonymous.status, 302);
  EXPECT_EQ(anonymous.Header("Location"), std::optional<std::string>("/admin/login"));
}

TEST_F(RevisionsTest, SavesThatChangeNothingKeepNoSecondCopy) {
  const std::string id = Add(Form("Первая", kTextA, {"1"}));
  for (int i = 0; i < 3; ++i) Save(id, Form("Первая", kTextA, {"1"}));
  EXPECT_EQ(RevisionIDs(id).size(), 1u);
  const json::value bindings = Bindings(Get("/admin/article/revisions/" + id));
  EXPECT_EQ(bindings.at("current").at("Changes"), json::array());
  // Changing the tags alone is a change.
  Save(id, Form("Первая", kTextA, {"2"}));
  Save(id, Form("Первая", kTextA, {"2"}));
  EXPECT_EQ(RevisionIDs(id).size(), 2u);
}

TEST_F(RevisionsTest, DeletingAnArticleDeletesItsVersions) {
  const std::string id = ThreeVersions();
  const std::string kept = Add(Form("Другая", kTextA, {}, "other"));
  Save(kept, Form("Другая 2", kTextA, {}, "other"));
  ASSERT_EQ(Post("/admin/article/delete/" + id, {}).status, 302);
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM article_revision WHERE article_id = " + id), "0");
  EXPECT_EQ(RevisionIDs(kept).size(), 1u) << "another article's stay";
  EXPECT_EQ(Get("/admin/article/revisions/" + id).status, 404);
}

// The repository's own templates.
class RevisionPagesTest : public RevisionsBase {
 protected:
  void SetUp() override {
    RevisionsBase::SetUp();
    StartServer({}, true);
    SignIn();
  }
};

TEST_F(RevisionPagesTest, TheThemeRendersTheListAndAVersionWithItsDiff) {
  const std::string id = Add(Form("Первая", kTextA, {}));
  Save(id, Form("Вторая", kTextB, {}));
  Save(id, Form("Третья", kTextB, {}));
  const auto list = Get("/admin/article/revisions/" + id);
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_THAT(list.body, HasSubstr("Версии статьи «Третья»"));
  EXPECT_THAT(list.body, HasSubstr("самая ранняя сохранённая версия"));
  EXPECT_THAT(list.body, HasSubstr("<li class=\"revision-changes__item\">текст</li>"));

  const auto version = Get("/admin/article/revisions/" + id + "/" + RevisionIDs(id).at(1));
  ASSERT_EQ(version.status, 200) << version.body;
  EXPECT_THAT(version.body, HasSubstr("Удалено: </span>абзац один</del>"));
  EXPECT_THAT(version.body, HasSubstr("Добавлено: </span>абзац два</ins>"));
  EXPECT_THAT(version.body, HasSubstr("name=\"restore\" value=\"" + RevisionIDs(id).at(1)));
  EXPECT_THAT(Get("/admin/article/edit/" + id).body,
              HasSubstr("href=\"/admin/article/revisions/" + id + "\""));

  // Both pages, and a version against the article now, read by the Nu HTML
  // checker: no errors.
  const char* jar = std::getenv("VELMORA_VNU_JAR");
  ASSERT_NE(jar, nullptr) << "VELMORA_VNU_JAR is unset: scripts/test-env.d/40-html.sh";
  const auto against_now =
      Get("/admin/article/revisions/" + id + "/" + RevisionIDs(id).at(0) + "?compare=current");
  ASSERT_EQ(against_now.status, 200);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velmora-revisions-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> argv = {"/usr/bin/java", "-jar", jar, "--errors-only"};
  int n = 0;
  for (const auto* page : {&list, &version, &against_now}) {
    const auto file = dir / ("page-" + std::to_string(++n) + ".html");
    testing_support::WriteFile(file, page->body);
    argv.push_back(file.string());
  }
  const auto checked = testing_support::RunProcess(argv, dir);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
}

}  // namespace
}  // namespace admin_e2e
