// Shared by the public-site suites: test templates that print each page's
// bindings as JSON, seeding of articles and tags, and the server's log
// records.
#pragma once

#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/held_relay.h"
#include "tests/support/http_client.h"
#include "tests/support/pg.h"
#include "tests/support/velmora_server.h"

namespace e2e {

// Templates "_layout", "index", "tag", "article", "error", "archive" and
// "tags": the layout wraps
// the page in <body>, each page prints its whole bindings as JSON.
std::map<std::string, std::string> BindingsTemplates();

// A deployment of the test database with these templates (none: the
// repository's own theme).
testing_support::DeploymentOptions Deployment(
    std::map<std::string, std::string> settings,
    std::map<std::string, std::string> templates = BindingsTemplates());

// The default settings on a free port, with every database connection the
// server makes passing `relay`, so a test can freeze or cut the database.
std::map<std::string, std::string> SettingsThrough(const testing_support::HeldRelay& relay);

// The text of a JSON string, or a description of what else it is.
std::string Text(const boost::json::value& value);

// The bindings a BindingsTemplates page printed; fails the test (and returns
// an empty object) when the body is not such a page.
boost::json::object PageBindings(const testing_support::HttpResponse& response);

// A text of the compiled-in Russian table, read from the repository's copy,
// for the site-specific texts ("head_title", "main_page_keywords").
std::string SiteText(const std::string& key);

// An article row, active unless told otherwise; unset optional texts are
// stored as NULL.
struct ArticleRow {
  // `date` is a day such as "2024-03-05"; the row is published at noon UTC.
  ArticleRow(std::string url, std::string title, const std::string& date);

  std::string url;
  std::string title;
  std::string publish_time;
  std::string text = "<p>body</p>";
  std::optional<std::string> preview_text;
  bool is_active = true;
  std::optional<std::string> image;
  std::optional<std::string> meta_keywords;
  std::optional<std::string> meta_desc;
};

std::uint64_t InsertArticle(testing_support::TestDatabase& db, const ArticleRow& row);
std::uint64_t InsertTag(testing_support::TestDatabase& db, const std::string& tag,
                        const std::string& url);
void LinkTag(testing_support::TestDatabase& db, std::uint64_t article_id, std::uint64_t tag_id);

// The view records as the pages print them.
boost::json::object PreviewJson(std::uint64_t id, const ArticleRow& row,
                                const std::string& display_date);
boost::json::object TagJson(std::uint64_t id, const std::string& tag, const std::string& url);

// The JSON log records of a server's standard output, in order; a line
// that is not one is skipped.
std::vector<boost::json::object> LogRecords(const std::string& stdout_text);

// The JSON log records of a server's standard output with level "ERROR"; a
// line that is not a record fails the test.
std::vector<boost::json::object> ErrorRecords(const std::string& stdout_text);

// Statements of the test database that wait for a lock.
int WaitingOnLock(testing_support::TestDatabase& db);

// Settings without the key (absent from the .env file).
std::map<std::string, std::string> Without(std::map<std::string, std::string> settings,
                                           const std::string& key);

}  // namespace e2e
