// Test support: a plain HTTP/1.1 client over loopback sockets, so tests see
// exactly the bytes the server sends.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;

  // The first header of that name (any letter case), if present.
  std::optional<std::string> Header(std::string_view name) const;
  std::vector<std::string> Headers(std::string_view name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Sends one request with "Connection: close" and reads the whole answer.
HttpResponse Send(int port, const HttpRequest& request,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
HttpResponse Get(int port, const std::string& target,
                 std::vector<std::pair<std::string, std::string>> headers = {});
// A url-encoded form POST.
HttpResponse PostForm(int port, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& fields,
                      std::vector<std::pair<std::string, std::string>> headers = {});

// Writes raw bytes and reads until the server closes or the timeout passes.
std::string SendRaw(int port, const std::string& bytes,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Parses one response from raw bytes (status, headers, body by Content-Length
// or to the end).
HttpResponse ParseResponse(const std::string& raw);

std::string UrlEncode(std::string_view text);

// A TCP connection to the server on loopback, for tests that speak raw
// bytes on it: the socket, or -1 when the connection is refused. A non-zero
// `io_timeout` bounds every send and receive on it.
int ConnectLoopback(int port, std::chrono::seconds io_timeout = std::chrono::seconds(0));

}  // namespace testing_support
