// ACCESS_LOG_ENABLED against the real binary: one INFO record per answer,
// pages, static files, misses and refusals alike, none for the probes, and
// none at all by default. The server is stopped before its log is read, so
// every record it wrote is there.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/site_fixture.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// The "request" records of a log, by request_id.
std::map<std::string, boost::json::object> AccessRecords(const std::string& log) {
  std::map<std::string, boost::json::object> records;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    boost::system::error_code ec;
    const auto value = boost::json::parse(line, ec);
    if (ec || !value.is_object()) continue;
    const auto& record = value.as_object();
    const auto* msg = record.if_contains("msg");
    const auto* id = record.if_contains("request_id");
    if (msg == nullptr || *msg != "request" || id == nullptr || !id->is_string()) continue;
    records.emplace(std::string(id->as_string()), record);
  }
  return records;
}

// Stops the server and returns everything it logged.
std::string StoppedLog(VelmoraServer& server) {
  kill(server.Process().Pid(), SIGTERM);
  EXPECT_EQ(server.Process().Wait(15s), 0);
  return server.Process().Stdout();
}

std::string Request(const std::string& line, const std::string& id) {
  return line + "\r\nHost: blog.test\r\nX-Request-Id: " + id + "\r\nConnection: close\r\n\r\n";
}

struct AccessCase {
  std::string id;
  std::string request;
  std::string method;
  std::string path;
  int status;
};

TEST(AccessLogTest, EveryAnswerButTheProbesHasOneRecord) {
  TestDatabase db;
  db.Reset();
  auto settings = DefaultSettings(FreePort());
  settings["ACCESS_LOG_ENABLED"] = "true";
  VelmoraServer server(Deployment(settings));
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();

  const std::vector<AccessCase> cases = {
      {"page", Request("GET /?page=1 HTTP/1.1", "page"), "GET", "/", 200},
      {"static", Request("GET /css/style.css HTTP/1.1", "static"), "GET", "/css/style.css", 200},
      {"head", Request("HEAD /css/style.css HTTP/1.1", "head"), "HEAD", "/css/style.css", 200},
      {"missing", Request("GET /article/none HTTP/1.1", "missing"), "GET", "/article/none", 404},
      // Refused before any route (the error page says 500 for all but 404);
      // the server keeps neither its method nor its path.
      {"refused",
       "POST /admin/login HTTP/1.1\r\nHost: blog.test\r\nX-Request-Id: refused\r\n"
       "Content-Length: 5000000\r\n\r\n",
       "", "", 500},
  };
  std::map<std::string, size_t> body_sizes;
  std::map<std::string, std::string> ids;  // the id each answer names
  for (const auto& c : cases) {
    const auto answer = ParseResponse(SendRaw(server.Port(), c.request));
    ASSERT_EQ(answer.status, c.status) << c.id << "\n" << answer.raw;
    body_sizes[c.id] = c.method == "HEAD" ? 0 : answer.body.size();
    ids[c.id] = answer.Header("X-Request-Id").value_or("");
  }
  for (const std::string probe : {"/healthz", "/readyz"}) {
    ASSERT_EQ(
        ParseResponse(SendRaw(server.Port(), Request("GET " + probe + " HTTP/1.1", probe))).status,
        200);
  }

  const std::string log = StoppedLog(server);
  const auto records = AccessRecords(log);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto it = records.find(ids[c.id]);
    ASSERT_NE(it, records.end()) << log;
    const auto& record = it->second;
    EXPECT_EQ(record.at("level"), "INFO");
    if (!c.method.empty()) {
      EXPECT_EQ(record.at("method"), c.method.c_str());
      EXPECT_EQ(record.at("path"), c.path.c_str());
    }
    EXPECT_EQ(record.at("status").to_number<int>(), c.status);
    EXPECT_EQ(record.at("bytes").to_number<size_t>(), body_sizes[c.id]);
    EXPECT_GE(record.at("duration_ms").to_number<double>(), 0.0);
    EXPECT_EQ(record.at("ip"), "127.0.0.1");
  }
  EXPECT_EQ(records.count("/healthz") + records.count("/readyz"), 0u) << log;
  EXPECT_EQ(records.size(), cases.size()) << log;
}

TEST(AccessLogTest, OffByDefault) {
  VelmoraServer server(Deployment(DefaultSettings(FreePort())));
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();
  ASSERT_EQ(
      ParseResponse(SendRaw(server.Port(), Request("GET /css/style.css HTTP/1.1", "off"))).status,
      200);
  const std::string log = StoppedLog(server);
  EXPECT_TRUE(AccessRecords(log).empty()) << log;
}

}  // namespace
}  // namespace e2e
