// Test helpers: split raw HTTP responses and talk to a server over loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web::testing {

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (any letter case).
  std::optional<std::string> Header(std::string_view name) const;
};

// Splits the responses in `raw`; each body is read by its Content-Length
// (a HEAD response's Content-Length counts nothing when `head` is set).
std::vector<Response> ParseResponses(std::string_view raw, bool head = false);
// The single response in `raw`; status 0 when there is none.
Response ParseResponse(std::string_view raw, bool head = false);

// `bytes` decoded from the content coding named as Content-Encoding names it
// ("gzip", "br"; empty: as they are) by the codings' reference decoders;
// nothing when they are not valid in that coding.
std::optional<std::string> Decode(std::string_view coding, std::string_view bytes);

// How many times each thread of this process has gone to sleep so far (its
// voluntary context switches), by thread id: a thread that sleeps until its
// event adds one per wake-up, one that polls adds one per look.
std::vector<std::pair<int, long>> ThreadSleeps();
// The sum of ThreadSleeps() over `threads` since `before` (threads that
// ended since count nothing).
long SleepsSince(const std::vector<std::pair<int, long>>& before, const std::vector<int>& threads);

// A blocking loopback TCP client with a receive timeout.
class Client {
 public:
  explicit Client(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Send(std::string_view bytes);
  // Reads one response (head, then its Content-Length of body); nothing on
  // timeout or when the peer closed first.
  std::optional<Response> Read(bool head = false);
  // Reads until the peer closes; false on timeout.
  bool ReadUntilClosed(std::string* rest = nullptr);
  // Closes the connection with a reset instead of an orderly end.
  void Abort();

 private:
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace web::testing
