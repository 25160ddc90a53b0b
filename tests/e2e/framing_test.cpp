// Requests whose framing is ambiguous or too large, as raw bytes to the real
// binary: each is refused with the error page and the connection closes, and
// a request hidden behind it is never served.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/tokens.h"
#include "tests/support/http_client.h"
#include "tests/support/pg.h"
#include "tests/support/velmora_server.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;

constexpr std::string_view kInternalErrorTitle = "Внутренняя ошибка";
// Both the default limit for reading in Talk and the bound a refusal must stay under.
constexpr auto kReadTimeout = std::chrono::seconds(8);

struct Exchange {
  // Everything received, which may hold several responses one after another.
  std::string bytes;
  // Stays false when reading ends by timeout.
  bool closed_by_server = false;
};

// Writes everything, then reads until the server closes or the timeout passes.
Exchange Talk(int port, const std::string& request,
              std::chrono::milliseconds read_timeout = kReadTimeout) {
  const int fd = testing_support::ConnectLoopback(port);
  if (fd < 0) throw std::runtime_error("connect failed");
  std::string_view rest = request;
  while (!rest.empty()) {
    const ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may refuse before it has read everything
    rest.remove_prefix(static_cast<size_t>(n));
  }
  Exchange out;
  const auto deadline = std::chrono::steady_clock::now() + read_timeout;
  char buffer[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      out.closed_by_server = true;
      break;
    }
    out.bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

// The bytes that follow the first response (by its Content-Length).
std::string AfterFirstResponse(const std::string& raw) {
  const HttpResponse first = ParseResponse(raw);
  const size_t head_end = raw.find("\r\n\r\n");
  // Without a complete head the whole input is returned, so a broken answer is not mistaken for
  // one with nothing after it.
  if (head_end == std::string::npos) return raw;
  const auto length = first.Header("Content-Length");
  // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a length of 20, the next
  // response starts at 124. A missing Content-Length counts as 0, so a body would then show up as
  // extra bytes.
  const size_t end = head_end + 4 + (length ? std::stoul(*length) : 0);
  return end >= raw.size() ? std::string() : raw.substr(end);
}

// The "What the client sees" cell of the README's limits row for `limit`;
// empty when there is no such row.
std::string ReadmeAnswer(const std::string& limit) {
  std::istringstream lines(ReadFile(RepoRoot() / "README.md"));
  for (std::string line; std::getline(lines, line);) {
    // The limit must fill the first cell exactly, with one space on either side.
    if (!line.starts_with("| " + limit + " |")) continue;
    // "| limit | value | answer |"
    std::vector<std::string> cells;
    std::istringstream row(line);
    // The leading bar yields an empty cell 0, so the limit is cell 1, the value cell 2 and the
    // answer cell 3. Nothing follows the closing bar, so a full row gives four cells.
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
    if (cells.size() < 4) return {};
    const std::string& answer = cells[3];
    const size_t first = answer.find_first_not_of(' ');
    const size_t last = answer.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : answer.substr(first, last - first + 1);
  }
  return {};
}

// Each test gets an emptied database and its own server, started with a signing key the test
// knows.
class FramingTest : public ::testing::Test {
 protected:
  // The server and GoodToken must use the same key. With different ones the hidden request would
  // not be signed in, and an unchanged tag count would prove nothing.
  static constexpr const char* kKey = "test-secret-key";

  void SetUp() override {
    db_.Reset();
    auto settings = DefaultSettings(FreePort());
    settings["JWT_SECRET_KEY"] = kKey;
    DeploymentOptions options;
    options.settings = settings;
    server_ = std::make_unique<VelmoraServer>(options);
    ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();
  }

  // A request that adds a tag when the server serves it: signed in, with a
  // complete form. Hidden behind a refused request, it must never run.
  static std::string SmuggledAddTag(std::string_view connection = "keep-alive") {
    // The length below is computed from this body, so the request stays well framed if the form
    // changes.
    const std::string body = "tag=smuggled&url=smuggled";
    return "POST /admin/tag/add HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: " +
           std::string(connection) + "\r\nCookie: velmora_token=" + e2e::GoodToken(kKey) +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // Read straight from the database, so a hidden request that ran is noticed even if its answer
  // was not sent.
  int TagCount() { return std::stoi(db_.Scalar("SELECT count(*) FROM tag")); }

  TestDatabase db_;
  std::unique_ptr<VelmoraServer> server_;
};

// The cases share one server, so each also shows that it survived the refusals before it. Each
// request carries the tag-adding one where a lenient reading of the framing could find it.
TEST_F(FramingTest, RefusedRequestsGetOneAnswerAndTheConnectionCloses) {
  const std::string smuggled = SmuggledAddTag();
  const std::string smuggled_length = std::to_string(smuggled.size());
  // One byte over the limit: 4 * 1024 * 1024 + 1 is 4194305, or 400001 in hexadecimal, the chunk
  // size line used below.
  const std::string big_chunk(4 * 1024 * 1024 + 1, 'x');
  std::string many_headers;
  // Each line is 94 or 95 bytes, 9490 in all, which passes 8 KiB although no single line is long.
  for (int i = 0; i < 100; ++i) {
    many_headers += "X-Filler-" + std::to_string(i) + ": " + std::string(80, 'f') + "\r\n";
  }
  // Has no closing blank line, so each case can add its own framing headers.
  const std::string start = "POST /admin/login HTTP/1.1\r\nHost: 127.0.0.1\r\n";

  struct Case {
    const char* name;
    std::string request;
    int status;  // 500: the internal-error page that every refusal gets
  };
  // In the first case the chunked reading ends at "0\r\n\r\n" and makes the hidden request the
  // next one, while Content-Length counts it as body. In the second the length of 5 is exactly
  // that last chunk, so both readings agree and it must be refused all the same.
  const Case cases[] = {
      {"length and chunked",
       start + "Content-Length: " + smuggled_length +
           "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
       500},
      {"chunked and length",
       start + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + smuggled, 500},
      {"two different lengths",
       start + "Content-Length: 0\r\nContent-Length: " + smuggled_length + "\r\n\r\n" + smuggled,
       500},
      {"a list of different lengths",
       start + "Content-Length: 0, " + smuggled_length + "\r\n\r\n" + smuggled, 500},
      {"a length with a sign", start + "Content-Length: +0\r\n\r\n" + smuggled, 500},
      {"unknown transfer coding", start + "Transfer-Encoding: gzip\r\n\r\n" + smuggled, 500},
      {"chunked not the last coding",
       start + "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n" + smuggled, 500},
      {"look-alike of chunked", start + "Transfer-Encoding: xchunked\r\n\r\n0\r\n\r\n" + smuggled,
       500},
      {"space before the colon",
       start + "Transfer-Encoding : chunked\r\nContent-Length: 0\r\n\r\n0\r\n\r\n" + smuggled, 500},
      {"malformed chunk size",
       start + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + smuggled + "\r\n0\r\n\r\n", 500},
      {"chunked body over 4 MiB",
       start + "Transfer-Encoding: chunked\r\n\r\n400001\r\n" + big_chunk + "\r\n0\r\n\r\n" +
           smuggled,
       500},
      {"announced body over 4 MiB", start + "Content-Length: 4194305\r\n\r\n" + smuggled, 500},
      {"request line over 8 KiB",
       "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + smuggled, 500},
      {"header block over 8 KiB",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + many_headers + "\r\n" + smuggled, 500},
      {"HTTP/1.1 without Host",
       "POST /admin/login HTTP/1.1\r\nContent-Length: 0\r\n\r\n" + smuggled, 500},
      {"two Host lines", start + "Host: elsewhere.test\r\nContent-Length: 0\r\n\r\n" + smuggled,
       500},
      {"Transfer-Encoding continued by a folded line",
       start + "Transfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n" + smuggled, 500},
      {"method the server does not know",
       "PROPFIND /admin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n" + smuggled, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    const Exchange exchange = Talk(server_->Port(), c.request);
    const HttpResponse response = ParseResponse(exchange.bytes);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 500) {
      EXPECT_THAT(response.body, HasSubstr(kInternalErrorTitle));
    } else {
      EXPECT_EQ(response.body, "Invalid http method");
    }
    EXPECT_EQ(response.Header("Connection"), "close");
    EXPECT_TRUE(exchange.closed_by_server);
    // Shows that the server closed by itself in good time and Talk did not just run out its wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kReadTimeout);
    EXPECT_EQ(AfterFirstResponse(exchange.bytes), "") << "a second response was sent";
  }
  // Counted after the loop, so one check covers the hidden requests of every case.
  EXPECT_EQ(TagCount(), 0);
  EXPECT_TRUE(server_->Process().Running());

  // The hidden request on its own does add a tag: the checks above would
  // have seen it run.
  const Exchange alone = Talk(server_->Port(), SmuggledAddTag("close"));
  EXPECT_EQ(ParseResponse(alone.bytes).status, 302) << alone.bytes.substr(0, 300);
  EXPECT_EQ(TagCount(), 1);
}

// The README's limits table says what a client sees; each row whose limit a
// client can reach quickly is checked against the server.
TEST_F(FramingTest, TheReadmeLimitsTableSaysWhatTheClientSees) {
  const std::string start = "POST /admin/login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  struct Case {
    const char* limit;
    std::string request;  // sent whole, then the client waits
  };
  // The first case announces 4194305 bytes but sends none, so the header alone must bring the
  // answer. The last stops before the blank line, leaving the server to give up on the headers.
  const Case cases[] = {
      {"request body", start + "Content-Length: 4194305\r\n\r\n"},
      {"request line and headers",
       "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"time to send the request line and headers", start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::string answer = ReadmeAnswer(c.limit);
    ASSERT_FALSE(answer.empty()) << "no row in the README";
    // Longer than the default, because the unfinished request is answered when the server's own
    // time limit passes.
    const Exchange exchange = Talk(server_->Port(), c.request, std::chrono::seconds(20));
    const HttpResponse response = ParseResponse(exchange.bytes);
    EXPECT_TRUE(answer.starts_with(std::to_string(response.status) + " ")) << answer;
    // Compared as equals, so the README fails both for promising the page when it is not sent and
    // for leaving it out when it is.
    EXPECT_EQ(answer.contains("internal-error page"),
              response.body.find(kInternalErrorTitle) != std::string::npos)
        << answer;
    EXPECT_EQ(answer.contains("connection closed"), exchange.closed_by_server) << answer;
  }
}

TEST_F(FramingTest, KeptAliveConnectionServesPipelinedRequestsInOrder) {
  // The reverse of the refusals: well-framed pipelined requests are each
  // answered once, so "one answer" above really means "refused".
  const std::string request =
      "GET /admin/login HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "POST /admin/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n\r\n"
      "5\r\nusern\r\n0\r\n\r\n"
      "GET /admin/article/add HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // The chunked body is just "usern", too little to sign in, and the last request carries no
  // cookie, so it is redirected. The three answers differ in status or place, which makes their
  // order visible.
  const Exchange exchange = Talk(server_->Port(), request);
  const HttpResponse first = ParseResponse(exchange.bytes);
  EXPECT_EQ(first.status, 200);
  // Each response is peeled off by its Content-Length, and what remains starts with the next one.
  const std::string rest = AfterFirstResponse(exchange.bytes);
  const HttpResponse second = ParseResponse(rest);
  EXPECT_EQ(second.status, 200);  // the sign-in form again, with errors
  const HttpResponse third = ParseResponse(AfterFirstResponse(rest));
  EXPECT_EQ(third.status, 302);
  EXPECT_EQ(third.Header("Location"), "/admin/login");
  EXPECT_TRUE(exchange.closed_by_server);
}

}  // namespace
