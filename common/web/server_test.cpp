// The server over real loopback sockets: limits, timeouts, keep-alive and
// the split between IO threads and the handler pool.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "common/web/app.h"
#include "common/web/representation.h"
#include "common/web/test_http.h"

namespace web {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Larger than a loopback socket takes at once, and no two offsets alike in a
// short stretch: a part sent twice or dropped shows in the bytes.
std::string LargeBody() {
  std::string body(size_t{24} << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23 + i / 23 % 3);
  return body;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("web-server-" + std::to_string(getpid()));
    fs::create_directories(root_);
    std::ofstream(root_ / "style.css") << "body{color:red}";
    Serve(ShortTimeouts());
  }

  // One IO thread, two handler threads, timeouts short enough to test.
  Config ShortTimeouts() {
    return Config{.error_handler = [this](Ctx& ctx, const errors::Error& err) -> errors::Status {
                    const int code = errors::CodeOf(err).value_or(500);
                    seen_code_.store(code);
                    ctx.Status(code == 404 ? 404 : 500);
                    ctx.SendString("error page " + std::to_string(code));
                    return {};
                  },
                  .header_timeout = 300ms,
                  .body_timeout = 300ms,
                  .idle_timeout = 300ms,
                  .linger_timeout = 200ms,
                  .io_threads = 1,
                  .handler_threads = 2};
  }

  // Replaces the app with one on `config` and the routes below.
  void Serve(Config config) {
    if (app_) app_->Shutdown();
    app_ = std::make_unique<App>(std::move(config));
    app_->Static("/", root_);
    app_->Get("/", [](Ctx& ctx) -> errors::Status {
      ctx.SendString("main page");
      return {};
    });
    app_->Post("/echo", [](Ctx& ctx) -> errors::Status {
      ctx.SendString("got " + std::to_string(ctx.Body().size()));
      return {};
    });
    app_->Get("/block", [this](Ctx& ctx) -> errors::Status {
      blocked_.set_value();
      release_.wait_for(5s);
      ctx.SendString("released");
      return {};
    });
    app_->Get("/stall", [this](Ctx& ctx) -> errors::Status {
      ++stalled_;
      release_.wait_for(5s);
      ctx.SendString("released");
      return {};
    });
    app_->Get("/large", [](Ctx& ctx) -> errors::Status {
      ctx.SendString(LargeBody());
      return {};
    });
    // Once released, waits up to :ms for the request's context to end and
    // tells whether it did.
    app_->Get("/watch/:ms", [this](Ctx& ctx) -> errors::Status {
      watching_.set_value();
      release_.wait_for(5s);
      const auto bound = std::chrono::milliseconds(std::stoi(std::string(ctx.Params("ms"))));
      const auto until = std::chrono::steady_clock::now() + bound;
      while (!ctx.Context().Err() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
      }
      cancelled_.set_value(ctx.Context().Err().has_value());
      ctx.SendString("watched");
      return {};
    });
    auto port = app_->Start("127.0.0.1:0");
    ASSERT_TRUE(port) << port.error().Message();
    port_ = *port;
  }
  void TearDown() override {
    app_->Shutdown();
    fs::remove_all(root_);
  }

  // Sends a request to /watch and waits until its handler runs.
  bool StartWatch(testing::Client& client, int bound_ms) {
    return client.Send("GET /watch/" + std::to_string(bound_ms) + " HTTP/1.1\r\nHost: t\r\n\r\n") &&
           watching_.get_future().wait_for(5s) == std::future_status::ready;
  }

  fs::path root_;
  std::unique_ptr<App> app_;
  uint16_t port_ = 0;
  std::atomic<int> seen_code_{0};
  std::atomic<int> stalled_{0};
  std::promise<void> blocked_;
  std::promise<void> watching_;
  std::promise<bool> cancelled_;
  std::promise<void> release_promise_;
  std::shared_future<void> release_ = release_promise_.get_future().share();
};

TEST_F(ServerTest, KeepAliveHeadAndNoServerHeader) {
  testing::Client client(port_);
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto first = client.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "main page");
  EXPECT_FALSE(first->Header("Server"));
  // HEAD sends the length of the body it does not send; the next response
  // on the same connection must start right after the head.
  ASSERT_TRUE(
      client.Send("HEAD / HTTP/1.1\r\nHost: t\r\n\r\nGET /style.css HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto head = client.Read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Length"), "9");
  auto css = client.Read();
  ASSERT_TRUE(css);
  EXPECT_EQ(css->body, "body{color:red}");
}

// A handler's answer goes out partly at once and the rest later; the next
// answer on the connection starts right after it.
TEST_F(ServerTest, LargeHandlerAnswerArrivesWholeAndInOrder) {
  testing::Client client(port_, 20s);
  ASSERT_TRUE(
      client.Send("GET /large HTTP/1.1\r\nHost: t\r\n\r\nGET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto large = client.Read();
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 200);
  EXPECT_TRUE(large->body == LargeBody()) << "a body of " << large->body.size() << " bytes differs";
  auto next = client.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "main page");
}

TEST_F(ServerTest, UnknownMethodIs400AndCloses) {
  testing::Client client(port_);
  ASSERT_TRUE(client.Send("PROPFIND / HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto response = client.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 400);
  EXPECT_EQ(response->body, "Invalid http method");
  EXPECT_TRUE(client.ReadUntilClosed());
  EXPECT_EQ(seen_code_.load(), 0);  // the error handler never saw it
}

TEST_F(ServerTest, WrongMethodReachesTheErrorHandlerWithAllow) {
  testing::Client client(port_);
  ASSERT_TRUE(client.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nab"));
  auto response = client.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(seen_code_.load(), 405);
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->Header("Allow"), "GET, HEAD");
}

TEST_F(ServerTest, RefusedRequestsGoThroughTheErrorHandlerAndClose) {
  const std::string big_body(4 * 1024 * 1024 + 1, 'x');
  std::string many_fields;
  for (int i = 0; i < 100; ++i)
    many_fields += "X-F" + std::to_string(i) + ": " + std::string(90, 'f') + "\r\n";
  const struct {
    const char* name;
    std::string request;
    int code;
  } cases[] = {
      {"body over 4 MiB",
       "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(big_body.size()) +
           "\r\n\r\n" + big_body,
       413},
      {"chunked body over 4 MiB",
       "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n400001\r\n" + big_body +
           "\r\n0\r\n\r\n",
       413},
      {"header too large",
       "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", 431},
      {"many small fields over 8 KiB",  // parsed piece by piece as they arrive
       "GET / HTTP/1.1\r\nHost: t\r\n" + many_fields + "\r\n", 431},
      {"malformed", "GET / HTTP/1.1\r\nHost t\r\n\r\n", 400},
      {"length and chunked",
       "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n",
       400},
      {"two different lengths",
       "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      {"unknown transfer coding",
       "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\nGET / HTTP/1.1\r\nHost: "
       "t\r\n\r\n",
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen_code_.store(0);
    testing::Client client(port_);
    client.Send(c.request);  // the server may answer before it has read everything
    auto response = client.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 500);
    EXPECT_EQ(response->body, "error page " + std::to_string(c.code));
    EXPECT_EQ(seen_code_.load(), c.code);
    EXPECT_EQ(response->Header("Connection"), "close");
    EXPECT_TRUE(response->Header("X-Request-Id").has_value());
    EXPECT_TRUE(client.ReadUntilClosed());
  }
}

// While the handler runs on the pool the server watches the socket: a
// client that closes it ends the request's context, one that merely sends
// its next request does not, and neither does a client that stays.
TEST_F(ServerTest, ClientThatGoesAwayCancelsItsRequestsContext) {
  {
    testing::Client client(port_);
    ASSERT_TRUE(StartWatch(client, 5000));
  }
  release_promise_.set_value();
  auto cancelled = cancelled_.get_future();
  ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(cancelled.get());
}

TEST_F(ServerTest, PipelinedRequestIsNoDisconnect) {
  testing::Client client(port_);
  ASSERT_TRUE(StartWatch(client, 300));
  // Arrives while the handler runs, so the socket turns readable.
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  release_promise_.set_value();
  auto first = client.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "watched");
  EXPECT_FALSE(cancelled_.get_future().get());
  auto second = client.Read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "main page");
}

TEST_F(ServerTest, StopCancelsRunningRequests) {
  testing::Client client(port_);
  ASSERT_TRUE(StartWatch(client, 5000));
  release_promise_.set_value();
  auto cancelled = cancelled_.get_future();
  app_->Shutdown();  // joins the handler, which returns once it sees the end
  ASSERT_EQ(cancelled.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(cancelled.get());
}

// A file past the cache's limit is sent from its descriptor in slices: whole,
// with the headers it had when it was read whole (no coding, no Vary), to
// HEAD and conditional requests alike, on a connection that goes on.
TEST_F(ServerTest, StaticFilePastTheCacheLimitArrivesWholeWithItsHeaders) {
  // Checking a large body between two requests can outlast the fixture's
  // short idle timeout on a loaded machine (a sanitizer build above all).
  Config config = ShortTimeouts();
  config.idle_timeout = 10s;
  Serve(std::move(config));
  const std::string big = LargeBody();
  std::ofstream(root_ / "big.txt", std::ios::binary) << big;
  testing::Client client(port_, 10s);
  const auto ask = [&](std::string_view method, std::string_view extra) {
    EXPECT_TRUE(client.Send(std::string(method) + " /big.txt HTTP/1.1\r\nHost: t\r\n" +
                            "Accept-Encoding: gzip, br\r\n" + std::string(extra) + "\r\n"));
    return client.Read(method == "HEAD");
  };
  const auto full = ask("GET", "");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 200);
  EXPECT_TRUE(full->body == big) << "the bytes differ from the file's, " << full->body.size()
                                 << " of " << big.size();
  EXPECT_EQ(full->Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(full->Header("Content-Length"), std::to_string(big.size()));
  EXPECT_EQ(full->Header("ETag"), EntityTag(big));
  EXPECT_EQ(full->Header("Cache-Control"), "public, max-age=300");
  EXPECT_FALSE(full->Header("Content-Encoding"));
  EXPECT_FALSE(full->Header("Vary"));
  const std::string last_modified = full->Header("Last-Modified").value_or("");
  EXPECT_FALSE(last_modified.empty());

  const auto head = ask("HEAD", "");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(big.size()));
  EXPECT_EQ(head->Header("ETag"), EntityTag(big));
  for (const std::string& condition : {"If-None-Match: " + EntityTag(big) + "\r\n",
                                       "If-Modified-Since: " + last_modified + "\r\n"}) {
    const auto fresh = ask("GET", condition);
    ASSERT_TRUE(fresh) << condition;
    EXPECT_EQ(fresh->status, 304) << condition;
    EXPECT_EQ(fresh->body, "") << condition;
    EXPECT_EQ(fresh->Header("ETag"), EntityTag(big)) << condition;
  }
  ASSERT_TRUE(client.Send("GET /style.css HTTP/1.1\r\nHost: t\r\n\r\n"));
  const auto next = client.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "body{color:red}");
}

// A reader that leaves in the middle of such a file ends only its own
// connection: sendfile, unlike send, would raise SIGPIPE and end the process.
TEST_F(ServerTest, ReaderThatLeavesInTheMiddleOfAFilePastTheCacheLimitEndsOnlyItsConnection) {
  const std::string big = LargeBody();
  std::ofstream(root_ / "big.txt", std::ios::binary) << big;
  for (int round = 0; round < 3; ++round) {
    // Reads a part, then closes with nothing unread: a FIN, to which the
    // server's next bytes draw a reset, which its next write meets as EPIPE.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string request = "GET /big.txt HTTP/1.1\r\nHost: t\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string buf(1 << 16, '\0');
    for (size_t got = 0; got < (size_t{1} << 20);) {
      const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      ASSERT_GT(n, 0);
      got += static_cast<size_t>(n);
    }
    while (recv(fd, buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
    }
    close(fd);
    std::this_thread::sleep_for(100ms);
    testing::Client next(port_);
    ASSERT_TRUE(next.Send("GET /style.css HTTP/1.1\r\nHost: t\r\n\r\n")) << round;
    const auto answer = next.Read();
    ASSERT_TRUE(answer) << round;
    EXPECT_EQ(answer->body, "body{color:red}") << round;
  }
}

// A reader that stops reading such a file is cut off at the write deadline,
// not held for the rest of the file.
TEST_F(ServerTest, StalledReaderOfAFilePastTheCacheLimitIsCutOffAtTheWriteDeadline) {
  Config config = ShortTimeouts();
  config.write_timeout = 300ms;
  Serve(std::move(config));
  const std::string big = LargeBody();
  std::ofstream(root_ / "big.txt", std::ios::binary) << big;
  testing::Client stalled(port_, 10s);
  ASSERT_TRUE(stalled.Send("GET /big.txt HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::this_thread::sleep_for(1500ms);
  std::string got;
  ASSERT_TRUE(stalled.ReadUntilClosed(&got)) << "still open past the write deadline";
  EXPECT_LT(got.size(), big.size());
}

// A graceful stop: what is in flight is answered and closes, nothing new
// gets in, and a kept-alive connection that waits for its next request is
// kept for it: sent once the drain has begun, it is answered and the
// connection closes. One whose client sends nothing closes when the idle
// grace is over, while the drain still waits for the request in flight.
TEST_F(ServerTest, DrainAnswersRequestsInFlightAndTheNextRequestOfIdleConnections) {
  // Timeouts far off: only the drain closes a connection here.
  Config config = ShortTimeouts();
  config.header_timeout = config.idle_timeout = 10s;
  Serve(std::move(config));
  testing::Client blocked(port_, 10s);
  ASSERT_TRUE(blocked.Send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_EQ(blocked_.get_future().wait_for(5s), std::future_status::ready);
  testing::Client idle(port_);
  testing::Client quiet(port_);
  for (testing::Client* kept : {&idle, &quiet}) {
    ASSERT_TRUE(kept->Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(kept->Read());
  }
  // Its request is on its way: read or not yet, it is not an idle one.
  testing::Client halfway(port_);
  ASSERT_TRUE(halfway.Send("GET / HTTP/1.1\r\nHost: t\r\n"));

  auto drained = std::async(std::launch::async, [this] { return app_->Drain(8s); });
  const auto refused = [this] {
    for (int i = 0; i < 500; ++i) {
      if (!testing::Client(port_).Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n")) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  ASSERT_TRUE(refused()) << "still accepting";
  EXPECT_TRUE(app_->Draining());

  for (testing::Client* late : {&idle, &halfway}) {
    ASSERT_TRUE(late->Send(late == &idle ? "GET / HTTP/1.1\r\nHost: t\r\n\r\n" : "\r\n"));
    auto answer = late->Read();
    ASSERT_TRUE(answer) << (late == &idle ? "the idle connection was closed under its client"
                                          : "the request on its way got no answer");
    EXPECT_EQ(answer->body, "main page");
    EXPECT_EQ(answer->Header("Connection"), "close");
    EXPECT_TRUE(late->ReadUntilClosed());
  }
  std::string rest = "unset";
  EXPECT_TRUE(quiet.ReadUntilClosed(&rest)) << "the quiet connection outlived the idle grace";
  EXPECT_EQ(rest, "");

  EXPECT_EQ(drained.wait_for(0s), std::future_status::timeout) << "did not wait for /block";
  release_promise_.set_value();
  auto answer = blocked.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "released");
  EXPECT_EQ(answer->Header("Connection"), "close");
  EXPECT_TRUE(blocked.ReadUntilClosed());
  EXPECT_TRUE(drained.get());
}

// Past the timeout the drain ends like Stop: running requests are cancelled.
TEST_F(ServerTest, DrainPastItsTimeoutCancelsRunningRequests) {
  testing::Client client(port_);
  ASSERT_TRUE(StartWatch(client, 5000));
  release_promise_.set_value();
  auto cancelled = cancelled_.get_future();
  EXPECT_FALSE(app_->Drain(50ms));
  ASSERT_EQ(cancelled.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(cancelled.get());
}

TEST_F(ServerTest, BodyUpToTheLimitIsRead) {
  const std::string body(4 * 1024 * 1024, 'x');
  testing::Client client(port_);
  ASSERT_TRUE(
      client.Send("POST /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n"));
  auto interim = client.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(client.Send(body));
  auto response = client.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "got 4194304");
}

TEST_F(ServerTest, SlowClientsTimeOut) {
  {
    // Silent from the start: 408 through the error handler, then closed.
    testing::Client client(port_, 3s);
    const auto start = std::chrono::steady_clock::now();
    auto response = client.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(seen_code_.load(), 408);
    EXPECT_TRUE(client.ReadUntilClosed());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  {
    // A header that never ends.
    seen_code_.store(0);
    testing::Client client(port_, 3s);
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: t\r\n"));
    ASSERT_TRUE(client.Read());
    EXPECT_EQ(seen_code_.load(), 408);
  }
  {
    // A body that never comes.
    seen_code_.store(0);
    testing::Client client(port_, 3s);
    ASSERT_TRUE(client.Send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc"));
    ASSERT_TRUE(client.Read());
    EXPECT_EQ(seen_code_.load(), 408);
  }
  {
    // Idle after a request: closed without a word.
    testing::Client client(port_, 3s);
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(client.Read());
    std::string rest = "unset";
    EXPECT_TRUE(client.ReadUntilClosed(&rest));
    EXPECT_EQ(rest, "");
  }
}

TEST_F(ServerTest, BlockedHandlerDoesNotStopStaticFilesOrOtherHandlers) {
  // One IO thread: if handlers ran on it, nothing below could be answered.
  testing::Client blocked(port_);
  ASSERT_TRUE(blocked.Send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_EQ(blocked_.get_future().wait_for(5s), std::future_status::ready);
  for (const char* target : {"/style.css", "/"}) {
    testing::Client other(port_, 2s);
    ASSERT_TRUE(other.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto response = other.Read();
    ASSERT_TRUE(response) << target;
    EXPECT_EQ(response->status, 200) << target;
  }
  release_promise_.set_value();
  auto response = blocked.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "released");
}

TEST_F(ServerTest, HandlersStuckBeyondThePoolSizeDoNotStarveOthers) {
  // Two permanent handler threads, ten handlers stuck as on a stalled database.
  std::vector<std::unique_ptr<testing::Client>> stuck;
  for (int i = 0; i < 10; ++i) {
    stuck.push_back(std::make_unique<testing::Client>(port_));
    ASSERT_TRUE(stuck.back()->Send("GET /stall HTTP/1.1\r\nHost: t\r\n\r\n"));
  }
  for (int i = 0; i < 250 && stalled_ < 10; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(stalled_, 10) << "every stuck request got a thread of its own";
  testing::Client other(port_, 2s);
  ASSERT_TRUE(other.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto response = other.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "main page");
  release_promise_.set_value();
  for (auto& client : stuck) {
    auto released = client->Read();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->body, "released");
  }
}

TEST_F(ServerTest, FiberRoutesAnswerWhileEveryHandlerThreadIsStuck) {
  app_->Shutdown();
  Config config{.io_threads = 1, .handler_threads = 1, .handler_threads_max = 1};
  app_ = std::make_unique<App>(std::move(config));
  app_->Get("/stall", [this](Ctx& ctx) -> errors::Status {
    ++stalled_;
    release_.wait_for(5s);
    ctx.SendString("released");
    return {};
  });
  app_->Get("/cached/:key", Placement::kFiber, [](Ctx& ctx) -> errors::Status {
    if (ctx.OnIoThread() && ctx.Params("key") != "hit") return ctx.HandOver();
    ctx.SendString(std::string(ctx.OnIoThread() ? "io " : "fiber ") +
                   std::string(ctx.Params("key")));
    return {};
  });
  auto port = app_->Start("127.0.0.1:0");
  ASSERT_TRUE(port);
  testing::Client stuck(*port);
  ASSERT_TRUE(stuck.Send("GET /stall HTTP/1.1\r\nHost: t\r\n\r\n"));
  for (int i = 0; i < 250 && stalled_ < 1; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(stalled_, 1);

  testing::Client hit(*port, 2s);
  ASSERT_TRUE(hit.Send("GET /cached/hit HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto response = hit.Read();
  ASSERT_TRUE(response) << "a hit needs no handler thread";
  EXPECT_EQ(response->body, "io hit");

  testing::Client miss(*port, 2s);
  ASSERT_TRUE(miss.Send("GET /cached/miss HTTP/1.1\r\nHost: t\r\n\r\n"));
  response = miss.Read();
  ASSERT_TRUE(response) << "a miss resumes on the IO thread's fiber, not on the pool";
  EXPECT_EQ(response->body, "fiber miss");
  release_promise_.set_value();
  EXPECT_EQ(stuck.Read()->body, "released");
}

// Few threads: these servers only answer a request or two.
Config SmallConfig() { return Config{.io_threads = 1, .handler_threads = 1}; }

// A rolling restart: the new server starts on the old one's port, takes
// every new connection from then on, and the port stays served once the old
// one has gone.
TEST(ListenTest, WithReusePortANewerServerTakesOverThePort) {
  Config config = SmallConfig();
  config.reuse_port = true;
  const auto named = [&config](std::string name) {
    auto app = std::make_unique<App>(config);
    app->Get("/", [name](Ctx& ctx) -> errors::Status {
      ctx.SendString(name);
      return {};
    });
    return app;
  };
  const auto answer = [](uint16_t port) {
    testing::Client client(port);
    if (!client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n")) return std::string("refused");
    const auto response = client.Read();
    return response ? response->body : std::string("no answer");
  };
  auto old_server = named("old");
  auto port = old_server->Start("127.0.0.1:0");
  ASSERT_TRUE(port);
  auto new_server = named("new");
  auto again = new_server->Start("127.0.0.1:" + std::to_string(*port));
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, *port);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(answer(*port), "new") << "connection " << i;
  old_server->Shutdown();
  EXPECT_EQ(answer(*port), "new");
}

TEST(ListenTest, PortInUseIsAnError) {
  App first(SmallConfig());
  auto port = first.Start("127.0.0.1:0");
  ASSERT_TRUE(port);
  App second(SmallConfig());
  auto status = second.Listen("127.0.0.1:" + std::to_string(*port));
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().Message().find("address already in use"), std::string::npos)
      << status.error().Message();
  EXPECT_FALSE(App(SmallConfig()).Start("::1:80"));
  EXPECT_FALSE(App(SmallConfig()).Start("8080"));
}

TEST(ListenTest, ListenBlocksUntilShutdown) {
  App app(SmallConfig());
  app.Get("/", [](Ctx& ctx) -> errors::Status {
    ctx.SendString("up");
    return {};
  });
  // Find a free port, then listen on it in the ":port" form.
  uint16_t port = 0;
  {
    App probe(SmallConfig());
    port = *probe.Start("127.0.0.1:0");
  }
  auto listening =
      std::async(std::launch::async, [&] { return app.Listen(":" + std::to_string(port)); });
  std::optional<testing::Response> response;
  for (int i = 0; i < 50 && !response; ++i) {
    std::this_thread::sleep_for(20ms);
    testing::Client client(port, 1s);
    if (client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n")) response = client.Read();
  }
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "up");
  app.Shutdown();
  ASSERT_EQ(listening.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(listening.get());
}

TEST(ListenTest, StartsAndServesWithFewDescriptors) {
  // Start-up prepares records for thousands of sockets; with a low limit it
  // must stop there and still leave descriptors for the listener and clients.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  struct Restore {
    const rlimit& saved;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &saved); }
  } restore{saved};
  limit.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  App app(SmallConfig());
  app.Get("/", [](Ctx& ctx) -> errors::Status {
    ctx.SendString("up");
    return {};
  });
  auto port = app.Start("127.0.0.1:0");
  ASSERT_TRUE(port) << port.error().Message();
  testing::Client client(*port, 2s);
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto response = client.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "up");
}

// Past either limit a new connection is closed before anything is read; a
// closed one makes room again.
TEST(ConnectionLimitTest, NewConnectionsPastALimitCloseAtOnce) {
  const struct {
    const char* name;
    size_t max;
    size_t max_per_ip;
  } cases[] = {{"in all", 2, 0}, {"per address", 0, 2}, {"both", 3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = SmallConfig();
    config.max_connections = c.max;
    config.max_connections_per_ip = c.max_per_ip;
    App app(std::move(config));
    app.Get("/", [](Ctx& ctx) -> errors::Status {
      ctx.SendString("up");
      return {};
    });
    auto port = app.Start("127.0.0.1:0");
    ASSERT_TRUE(port) << port.error().Message();
    const auto served = [&](testing::Client& client) {
      if (!client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n")) return false;
      const auto response = client.Read();
      return response && response->body == "up";
    };
    auto first = std::make_unique<testing::Client>(*port);
    testing::Client second(*port);
    ASSERT_TRUE(served(*first));
    ASSERT_TRUE(served(second));  // both admitted and kept alive

    testing::Client third(*port);
    std::string said = "(not closed)";
    EXPECT_TRUE(third.ReadUntilClosed(&said));
    EXPECT_EQ(said, "");

    first.reset();
    bool room_again = false;
    for (int attempt = 0; attempt < 200 && !room_again; ++attempt) {
      testing::Client next(*port, 1s);
      room_again = served(next);
    }
    EXPECT_TRUE(room_again) << "the closed connection's place was not given back";
  }
}

// Two bodies of 8 bytes do not fit a budget of 10 at once: the second waits,
// unread, for the first to finish, or is refused when its deadline comes first.
TEST(BodyBudgetTest, BodyThatDoesNotFitWaitsForRoomUntilItsDeadline) {
  std::atomic<int> seen_code{0};
  std::promise<void> holder_in;
  Config config = SmallConfig();
  config.error_handler = [&](Ctx& ctx, const errors::Error& err) -> errors::Status {
    if (ctx.Get("X-Name").empty()) seen_code.store(errors::CodeOf(err).value_or(500));
    ctx.Status(500);
    ctx.SendString("error page");
    return {};
  };
  config.body_timeout = 500ms;
  config.linger_timeout = 100ms;
  config.body_memory_limit = 10;
  App app(std::move(config));
  // Runs on the one IO thread before the body's room is taken: once it has
  // seen the holder, the holder has its room before the next head is read.
  app.Use(HeadGuard{[&](Ctx& ctx) {
    if (ctx.Get("X-Name") == "holder") holder_in.set_value();
    return ctx.Next();
  }});
  app.Post("/echo", [](Ctx& ctx) -> errors::Status {
    ctx.SendString("got " + std::string(ctx.Body()));
    return {};
  });
  auto port = app.Start("127.0.0.1:0");
  ASSERT_TRUE(port) << port.error().Message();
  const std::string head = "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 8\r\n";

  testing::Client holder(*port);
  ASSERT_TRUE(holder.Send(head + "X-Name: holder\r\n\r\nabc"));
  ASSERT_EQ(holder_in.get_future().wait_for(5s), std::future_status::ready);
  testing::Client waiter(*port);
  ASSERT_TRUE(waiter.Send(head + "\r\n12345678"));
  ASSERT_TRUE(holder.Send("defgh"));
  auto held = holder.Read();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->body, "got abcdefgh");
  auto waited = waiter.Read();
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->body, "got 12345678") << "room given back goes to the one waiting";

  // The holder never finishes now: the waiter's deadline passes first.
  holder_in = std::promise<void>();
  testing::Client stuck(*port);
  ASSERT_TRUE(stuck.Send(head + "X-Name: holder\r\n\r\nabc"));
  ASSERT_EQ(holder_in.get_future().wait_for(5s), std::future_status::ready);
  testing::Client refused(*port);
  ASSERT_TRUE(refused.Send(head + "\r\n12345678"));
  auto answer = refused.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "error page");
  EXPECT_EQ(answer->Header("Connection"), "close");
  EXPECT_EQ(seen_code.load(), 503);
}

}  // namespace
}  // namespace web
