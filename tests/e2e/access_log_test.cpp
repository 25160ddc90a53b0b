// ACCESS_LOG_ENABLED against the real binary: one INFO record per answer,
// pages, static files, misses and refusals alike, none for the probes, and
// none at all by default. The server is stopped before its log is read, so
// every record it wrote is there. A standard output that nobody reads holds
// up no answer: what the log cannot take is dropped and counted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/logger/test_support.h"
#include "tests/e2e/site_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// The "request" records of a log, by request_id.
std::map<std::string, boost::json::object> AccessRecords(const std::string& log) {
  std::map<std::string, boost::json::object> records;
  for (const auto& record : LogRecords(log)) {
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

// One kept-alive connection that sends GET requests one after another.
class KeepAlive {
 public:
  explicit KeepAlive(int port)
      : fd_(testing_support::ConnectLoopback(port)), connected_(fd_ >= 0) {}
  ~KeepAlive() { close(fd_); }
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;

  // The status of the answer to GET `target`; 0 when it did not come whole
  // within `timeout`.
  int Get(const std::string& target, const std::string& id, std::chrono::milliseconds timeout) {
    if (!connected_) return 0;
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: blog.test\r\nX-Request-Id: " + id + "\r\n\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const int status = TakeAnswer(); status != 0) return status;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
      char chunk[16384];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return 0;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  // Takes one whole answer (framed by Content-Length) off the buffer.
  int TakeAnswer() {
    const size_t head_end = buffer_.find("\r\n\r\n");
    if (head_end == std::string::npos) return 0;
    const auto answer = ParseResponse(buffer_.substr(0, head_end + 4));
    const size_t length = std::stoul(answer.Header("Content-Length").value_or("0"));
    if (buffer_.size() < head_end + 4 + length) return 0;
    buffer_.erase(0, head_end + 4 + length);
    return answer.status;
  }

  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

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

// "metrics:metrics-secret", the default settings' credentials.
constexpr const char* kMetricsAuthorization = "Basic bWV0cmljczptZXRyaWNzLXNlY3JldA==";

// The log records dropped so far, as /metrics shows them; -1 when it does not.
int64_t DroppedOnMetrics(int port) {
  const auto metrics = Get(
      port, "/metrics", {{"Authorization", kMetricsAuthorization}, {"Accept", "application/json"}});
  boost::system::error_code ec;
  const auto figures = boost::json::parse(metrics.body, ec);
  if (ec || !figures.is_object()) return -1;
  const auto* pid = figures.as_object().if_contains("pid");
  const auto* dropped =
      pid != nullptr && pid->is_object() ? pid->as_object().if_contains("log_dropped") : nullptr;
  return dropped != nullptr ? dropped->to_number<int64_t>() : -1;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Standard output is a pipe whose reader never reads, as a journal that has
// stopped reading: every IO thread that wrote its access record there itself
// would wait for it, and so would every answer behind it.
TEST(AccessLogTest, AStandardOutputNobodyReadsHoldsUpNoAnswer) {
  TestDatabase db;
  db.Reset();
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  // The smallest pipe the kernel gives: full after a dozen records.
  fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
  auto settings = DefaultSettings(FreePort());
  settings["ACCESS_LOG_ENABLED"] = "true";
  // At the stop the stuck output waits out what is left of this.
  settings["SHUTDOWN_TIMEOUT"] = "2s";
  auto options = Deployment(settings);
  options.stdout_fd = pipe_fds[1];
  VelmoraServer server(options);
  const bool started = server.Start();
  close(pipe_fds[1]);
  ASSERT_TRUE(started) << server.Process().Stderr();

  // Cached pages on several connections (and so IO threads) are answered
  // while the pipe is full: each within a bound far above its usual time.
  {
    std::vector<std::unique_ptr<KeepAlive>> clients;
    for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<KeepAlive>(server.Port()));
    for (int i = 0; i < 500; ++i) {
      ASSERT_EQ(clients[i % clients.size()]->Get("/", "full-" + std::to_string(i), 2s), 200)
          << "request " << i << "\n"
          << server.Process().Stderr();
    }
  }

  // More records than the queue holds: some are dropped, and the page says how many.
  int64_t dropped = 0;
  const std::string long_id(64, 'r');
  for (int round = 0; round < 20 && dropped == 0; ++round) {
    std::atomic<int> unanswered = 0;
    std::vector<std::thread> floods;
    for (int t = 0; t < 8; ++t) {
      floods.emplace_back([&] {
        KeepAlive client(server.Port());
        for (int i = 0; i < 2000; ++i) {
          if (client.Get("/", long_id, 2s) != 200) ++unanswered;
        }
      });
    }
    for (auto& flood : floods) flood.join();
    ASSERT_EQ(unanswered.load(), 0) << server.Process().Stderr();
    dropped = DroppedOnMetrics(server.Port());
    ASSERT_GE(dropped, 0) << "no pid.log_dropped on /metrics";
  }
  ASSERT_GT(dropped, 0);

  // Standard error says so once when the dropping starts, and with the count
  // when it ends: here, at the stop, since nobody ever reads.
  const std::string full_line =
      "logger: standard output queue full at 4194304 bytes; dropping records until it empties\n";
  EXPECT_TRUE(logger::test_support::WaitUntil(
      [&] { return server.Process().Stderr().find(full_line) != std::string::npos; }, 5s))
      << server.Process().Stderr();
  kill(server.Process().Pid(), SIGTERM);
  EXPECT_EQ(server.Process().Wait(20s), 0);
  const std::string err = server.Process().Stderr();
  EXPECT_EQ(Count(err, full_line), 1u) << err;
  std::smatch counted;
  const std::regex dropped_line(
      R"(logger: (\d+) standard output records dropped while the queue was full\n)");
  ASSERT_TRUE(std::regex_search(err, counted, dropped_line)) << err;
  EXPECT_GE(std::stoll(counted[1]), dropped) << err;
  EXPECT_NE(err.find("standard output records not written before exit"), std::string::npos) << err;
  close(pipe_fds[0]);
}

}  // namespace
}  // namespace e2e
