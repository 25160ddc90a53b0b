#include "tests/e2e/site_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

// Written by Page and matched by PageBindings, so a change here reaches both sides at once; the
// <body> tags of the layout are repeated by hand in PageBindings.
constexpr std::string_view kScriptOpen = "<script type=\"application/json\">";
constexpr std::string_view kScriptClose = "</script>";

std::string Page() { return std::string(kScriptOpen) + "{{ . }}" + std::string(kScriptClose); }

// A SQL literal: quotes doubled, NULL for an absent text.
std::string Literal(const std::optional<std::string>& text) {
  if (!text) return "NULL";
  std::string out = "'";
  for (const char c : *text) {
    out += c;
    // The second quote keeps the text inside the literal: O'Brien becomes 'O''Brien'. An empty
    // text gives '', which is distinct from NULL.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

std::map<std::string, std::string> BindingsTemplates() {
  return {
      {"_layout.html", "<body>{{ embed }}</body>"},
      {"index.html", Page()},
      {"tag.html", Page()},
      {"article.html", Page()},
      {"error.html", Page()},
      {"archive.html", Page()},
      {"tags.html", Page()},
  };
}

testing_support::DeploymentOptions Deployment(std::map<std::string, std::string> settings,
                                              std::map<std::string, std::string> templates) {
  testing_support::DeploymentOptions options;
  options.settings = std::move(settings);
  options.templates = std::move(templates);
  return options;
}

// A value of another type yields a description instead of an exception, so a failed comparison
// shows what was there.
std::string Text(const boost::json::value& value) {
  if (!value.is_string()) return "<not a string: " + boost::json::serialize(value) + ">";
  return std::string(value.as_string());
}

// The +00 offset fixes the instant whatever the database session's time zone: "2024-03-05" becomes
// "2024-03-05 12:00:00+00".
ArticleRow::ArticleRow(std::string url, std::string title, const std::string& date)
    : url(std::move(url)), title(std::move(title)), publish_time(date + " 12:00:00+00") {}

boost::json::object PageBindings(const testing_support::HttpResponse& response) {
  const std::string prefix = "<body>" + std::string(kScriptOpen);
  const std::string suffix = std::string(kScriptClose) + "</body>";
  const std::string& body = response.body;
  // Both ends must match exactly, so even a trailing newline after </body> fails. The prefix and
  // suffix can't overlap, which keeps the length computed below from wrapping around.
  if (!body.starts_with(prefix) || !body.ends_with(suffix)) {
    ADD_FAILURE() << "not a bindings page (status " << response.status << "): " << body;
    return {};
  }
  const std::string json = body.substr(prefix.size(), body.size() - prefix.size() - suffix.size());
  boost::system::error_code ec;
  // With an error code the parser reports bad input instead of throwing, so the test failure can
  // show the text.
  boost::json::value value = boost::json::parse(json, ec);
  if (ec || !value.is_object()) {
    ADD_FAILURE() << "bindings are not a JSON object: " << json;
    return {};
  }
  return std::move(value.as_object());
}

std::map<std::string, std::string> SettingsThrough(const testing_support::HeldRelay& relay) {
  auto settings = testing_support::DefaultSettings(testing_support::FreePort());
  settings["DB_HOST"] = "127.0.0.1";
  settings["DB_PORT"] = std::to_string(relay.Port());
  return settings;
}

std::string SiteText(const std::string& key) {
  const auto table = boost::json::parse(
      testing_support::ReadFile(testing_support::RepoRoot() / "internal" / "i18n" / "ru.json"));
  return std::string(table.as_object().at(key).as_string());
}

std::uint64_t InsertArticle(testing_support::TestDatabase& db, const ArticleRow& row) {
  // RETURNING id hands back the key the database assigned, which arrives as text and is converted
  // to a number.
  return std::stoull(db.Scalar(
      "INSERT INTO article (url, title, publish_time, text, preview_text, is_active, image, "
      "meta_keywords, meta_desc) VALUES (" +
      Literal(row.url) + ", " + Literal(row.title) + ", " + Literal(row.publish_time) + ", " +
      Literal(row.text) + ", " + Literal(row.preview_text) + ", " +
      (row.is_active ? "true" : "false") + ", " + Literal(row.image) + ", " +
      Literal(row.meta_keywords) + ", " + Literal(row.meta_desc) + ") RETURNING id"));
}

std::uint64_t InsertTag(testing_support::TestDatabase& db, const std::string& tag,
                        const std::string& url) {
  return std::stoull(db.Scalar("INSERT INTO tag (tag, url) VALUES (" + Literal(tag) + ", " +
                               Literal(url) + ") RETURNING id"));
}

void LinkTag(testing_support::TestDatabase& db, std::uint64_t article_id, std::uint64_t tag_id) {
  db.Exec("INSERT INTO article_tag (article_id, tag_id) VALUES (" + std::to_string(article_id) +
          ", " + std::to_string(tag_id) + ")");
}

// The date is passed in because row.publish_time holds the database form, not the one pages show.
// Texts stored as NULL are expected on the page as empty strings.
boost::json::object PreviewJson(std::uint64_t id, const ArticleRow& row,
                                const std::string& display_date) {
  return {
      {"ID", id},
      {"URL", row.url},
      {"Title", row.title},
      {"PublishTime", display_date},
      {"PreviewText", row.preview_text.value_or("")},
      {"Image", row.image.value_or("")},
  };
}

boost::json::object TagJson(std::uint64_t id, const std::string& tag, const std::string& url) {
  return {{"ID", id}, {"URL", url}, {"Tag", tag}};
}

std::vector<boost::json::object> LogRecords(const std::string& stdout_text) {
  std::vector<boost::json::object> records;
  std::istringstream lines(stdout_text);
  for (std::string line; std::getline(lines, line);) {
    boost::system::error_code ec;
    auto value = boost::json::parse(line, ec);
    if (!ec && value.is_object()) records.push_back(std::move(value.as_object()));
  }
  return records;
}

std::vector<boost::json::object> ErrorRecords(const std::string& stdout_text) {
  std::vector<boost::json::object> records;
  std::istringstream lines(stdout_text);
  std::string line;
  while (std::getline(lines, line)) {
    boost::system::error_code ec;
    auto value = boost::json::parse(line, ec);
    // Every line has to be a JSON object, so a blank or plain-text line fails the test, yet the
    // remaining lines are still read.
    if (ec || !value.is_object()) {
      ADD_FAILURE() << "not a JSON log record: " << line;
      continue;
    }
    const auto* level = value.as_object().if_contains("level");
    if (level != nullptr && level->is_string() && level->as_string() == "ERROR") {
      records.push_back(std::move(value.as_object()));
    }
  }
  return records;
}

int WaitingOnLock(testing_support::TestDatabase& db) {
  // Limited to the current database so that sessions on others don't count, and to active
  // statements held up by a heavyweight lock.
  return std::stoi(
      db.Scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                "AND state = 'active' AND wait_event_type = 'Lock'"));
}

// Takes the map by value, so the caller's settings stay as they were; a key that isn't there
// changes nothing.
std::map<std::string, std::string> Without(std::map<std::string, std::string> settings,
                                           const std::string& key) {
  settings.erase(key);
  return settings;
}

}  // namespace e2e
