// Rolling restarts against the real binary: while keep-alive clients read the
// cached main page and the uncached article list, the server is replaced five
// times the way an operator does it (start the new process on the same port,
// wait until it listens, SIGTERM the old one). No request may fail and no
// answer may be other than 2xx.
//
// The clients do not retry: a draining server keeps a kept-alive connection
// until its next request and answers that with "Connection: close", so a
// client that sends at its pace never finds the connection closed under it.
// Three kinds of client hold connections at once: our own (which tells the
// failures apart), wrk with 50 connections and a script on Python's
// http.client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/logger/test_support.h"
#include "tests/e2e/site_fixture.h"
#include "tests/e2e/tokens.h"
#include "tests/support/http_client.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

constexpr int kRestarts = 5;
constexpr int kClients = 8;

struct Counts {
  std::atomic<long> cached{0};
  std::atomic<long> uncached{0};
  std::atomic<long> non_2xx{0};
  std::atomic<long> failed{0};
  // Of the failures: refused connections, fresh connections closed before an
  // answer, answers cut short.
  std::atomic<long> refused{0};
  std::atomic<long> closed_fresh{0};
  std::atomic<long> closed_kept{0};
  std::atomic<long> cut{0};
  long Answered() const { return cached + uncached; }
};

int Connect(int port) { return testing_support::ConnectLoopback(port, std::chrono::seconds(10)); }

enum class Outcome { kAnswered, kClosedBeforeAnswer, kBroken };

struct Answer {
  Outcome outcome = Outcome::kBroken;
  int status = 0;
  bool closes = false;  // the answer said Connection: close
};

// One request on `fd` and its whole answer (Content-Length framing).
Answer Exchange(int fd, const std::string& request) {
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return {Outcome::kClosedBeforeAnswer};
  }
  std::string in;
  char buf[16384];
  size_t head_end = std::string::npos;
  size_t total = 0;
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = in.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const std::string head = in.substr(0, head_end);
        const size_t length_at = head.find("\r\nContent-Length: ");
        if (length_at == std::string::npos) return {Outcome::kBroken};
        total = head_end + 4 + std::stoul(head.substr(length_at + 18));
      }
    }
    if (head_end != std::string::npos && in.size() >= total) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return {in.empty() ? Outcome::kClosedBeforeAnswer : Outcome::kBroken};
    in.append(buf, static_cast<size_t>(n));
  }
  Answer answer{Outcome::kAnswered};
  answer.status = std::stoi(in.substr(9, 3));
  answer.closes = in.substr(0, head_end).find("\r\nConnection: close") != std::string::npos;
  return answer;
}

// A kept-alive connection, made again whenever the server closed it.
class KeptAlive {
 public:
  explicit KeptAlive(int port) : port_(port) {}
  ~KeptAlive() { Drop(); }
  KeptAlive(const KeptAlive&) = delete;
  KeptAlive& operator=(const KeptAlive&) = delete;

  // The answer's status, or 0 when the request failed.
  int Send(const std::string& request, Counts& counts) {
    if (fd_ < 0) fd_ = Connect(port_);
    if (fd_ < 0) {
      ++counts.refused;
      return 0;
    }
    const bool reused = reused_;
    const Answer answer = Exchange(fd_, request);
    if (answer.outcome != Outcome::kAnswered || answer.closes) {
      Drop();
    } else {
      reused_ = true;
    }
    switch (answer.outcome) {
      case Outcome::kAnswered:
        return answer.status;
      case Outcome::kBroken:
        ++counts.cut;
        break;
      case Outcome::kClosedBeforeAnswer:
        ++(reused ? counts.closed_kept : counts.closed_fresh);
        break;
    }
    return 0;
  }

 private:
  void Drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    reused_ = false;
  }

  const int port_;
  int fd_ = -1;
  bool reused_ = false;
};

// Alternates the two pages until told to stop.
void Drive(int port, const std::string& cookie, const std::atomic<bool>& stop, Counts& counts) {
  const std::string cached = "GET / HTTP/1.1\r\nHost: blog.test\r\n\r\n";
  const std::string uncached =
      "GET /admin/ HTTP/1.1\r\nHost: blog.test\r\nCookie: " + cookie + "\r\n\r\n";
  KeptAlive connection(port);
  for (long n = 0; !stop; ++n) {
    const bool is_cached = n % 2 == 0;
    const int status = connection.Send(is_cached ? cached : uncached, counts);
    if (status == 0) {
      ++counts.failed;
      continue;
    }
    ++(is_cached ? counts.cached : counts.uncached);
    if (status < 200 || status > 299) ++counts.non_2xx;
  }
}

// What an outside client counted, read from its summary.
struct OutsideCounts {
  long answered = -1;  // -1: no summary found
  long failed = 0;
  long non_2xx = 0;
};

// The number after `label` in `text`, or `fallback` when there is none.
long NumberAfter(const std::string& text, const std::string& label, long fallback = 0) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return fallback;
  return std::stol(text.substr(at + label.size()));
}

// wrk prints "N requests in …", "Socket errors: connect A, read B, write C,
// timeout D" when there were any and "Non-2xx or 3xx responses: N".
OutsideCounts ParseWrk(const std::string& out) {
  OutsideCounts counts;
  const size_t in = out.find(" requests in ");
  if (in == std::string::npos) return counts;
  const size_t start = out.find_last_not_of("0123456789", in - 1) + 1;
  counts.answered = std::stol(out.substr(start, in - start));
  if (const size_t errors = out.find("Socket errors: "); errors != std::string::npos) {
    const std::string line = out.substr(errors, out.find('\n', errors) - errors);
    for (const char* label : {"connect ", "read ", "write ", "timeout "}) {
      counts.failed += NumberAfter(line, label);
    }
  }
  counts.non_2xx = NumberAfter(out, "Non-2xx or 3xx responses: ");
  return counts;
}

// keepalive_client.py prints "answered N failed N non_2xx N".
OutsideCounts ParsePython(const std::string& out) {
  return OutsideCounts{.answered = NumberAfter(out, "answered ", -1),
                       .failed = NumberAfter(out, "failed "),
                       .non_2xx = NumberAfter(out, "non_2xx ")};
}

// The theme's own templates: the administration's article list renders too.
std::unique_ptr<VelmoraServer> StartInstance(const std::map<std::string, std::string>& settings) {
  auto server = std::make_unique<VelmoraServer>(Deployment(settings, {}));
  if (!server->Start()) return nullptr;
  const pid_t pid = server->Process().Pid();
  const int port = server->Port();
  if (!logger::test_support::WaitUntil([&] { return ListensOn(pid, port); }, 15s)) return nullptr;
  return server;
}

TEST(RollingRestartTest, FiveRestartsUnderLoadLoseNoRequest) {
  TestDatabase db;
  db.Reset();
  InsertArticle(db, ArticleRow("post", "Post", "2024-01-01"));
  auto settings = DefaultSettings(FreePort());
  settings["REUSE_PORT"] = "true";
  auto current = StartInstance(settings);
  ASSERT_TRUE(current) << "the first instance did not listen";
  const std::string cookie =
      settings.at("JWT_COOKIE") + "=" + GoodToken(settings.at("JWT_SECRET_KEY"));

  Counts counts;
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(Drive, current->Port(), cookie, std::cref(stop), std::ref(counts));
  }
  const auto answered_more = [&](long after) {
    return logger::test_support::WaitUntil([&] { return counts.Answered() >= after + 200; }, 15s);
  };
  const std::string url = "http://127.0.0.1:" + std::to_string(current->Port()) + "/";
  ChildProcess wrk({"/usr/bin/wrk", "-t1", "-c50", "-d300s", "--timeout", "10s", url}, RepoRoot());
  ChildProcess python(
      {"/usr/bin/python3", (RepoRoot() / "tests" / "e2e" / "keepalive_client.py").string(),
       std::to_string(current->Port()), "/", "4"},
      RepoRoot());
  ASSERT_TRUE(answered_more(0));
  for (int restart = 1; restart <= kRestarts; ++restart) {
    SCOPED_TRACE("restart " + std::to_string(restart));
    auto next = StartInstance(settings);
    ASSERT_TRUE(next) << "the new instance did not listen";
    ASSERT_EQ(kill(current->Process().Pid(), SIGTERM), 0);
    EXPECT_EQ(current->Process().Wait(15s), 0) << current->Process().Stderr();
    current = std::move(next);
    EXPECT_TRUE(answered_more(counts.Answered()));
  }
  stop = true;
  for (auto& client : clients) client.join();
  for (ChildProcess* outside : {&wrk, &python}) kill(outside->Pid(), SIGINT);
  EXPECT_EQ(wrk.Wait(15s), 0) << wrk.Stderr();
  EXPECT_EQ(python.Wait(15s), 0) << python.Stderr();
  const OutsideCounts by_wrk = ParseWrk(wrk.Stdout());
  const OutsideCounts by_python = ParsePython(python.Stdout());

  std::cout << "rolling restart: " << kRestarts << " restarts, " << kClients << " clients, "
            << counts.Answered() << " answers (cached " << counts.cached << ", uncached "
            << counts.uncached << "), " << counts.failed << " failed (" << counts.refused
            << " refused, " << counts.closed_fresh << " closed unanswered when new, "
            << counts.closed_kept << " closed unanswered when kept alive, " << counts.cut
            << " cut short), " << counts.non_2xx << " non-2xx\n"
            << "wrk: " << by_wrk.answered << " answers, " << by_wrk.failed << " socket errors, "
            << by_wrk.non_2xx << " non-2xx\n"
            << "python: " << by_python.answered << " answers, " << by_python.failed << " failed, "
            << by_python.non_2xx << " non-2xx\n";
  EXPECT_GT(by_wrk.answered, 0) << wrk.Stdout();
  EXPECT_EQ(by_wrk.failed, 0) << wrk.Stdout();
  EXPECT_EQ(by_wrk.non_2xx, 0) << wrk.Stdout();
  EXPECT_GT(by_python.answered, 0) << python.Stdout() << python.Stderr();
  EXPECT_EQ(by_python.failed, 0) << python.Stdout();
  EXPECT_EQ(by_python.non_2xx, 0) << python.Stdout();
  EXPECT_EQ(counts.failed, 0);
  EXPECT_EQ(counts.non_2xx, 0);
  EXPECT_GT(counts.cached, 0);
  EXPECT_GT(counts.uncached, 0);
}

}  // namespace
}  // namespace e2e
