#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "common/text/ascii.h"

namespace testing_support {
namespace {

using text::EqualsIgnoreCase;

int Connect(int port) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
  return fd;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the test process.
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close early; the reply tells why
    // send may take fewer bytes than offered, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One deadline covers the whole read, so a server that trickles bytes cannot extend it. Timeout,
// close and error end the loop alike, and what has arrived by then is returned.
std::string ReadUntilClose(int fd, std::chrono::milliseconds timeout) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked before poll, which would wait without limit on a negative timeout.
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

int ConnectLoopback(int port, std::chrono::seconds io_timeout) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (io_timeout.count() > 0) {
    const timeval tv{.tv_sec = static_cast<time_t>(io_timeout.count()), .tv_usec = 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpResponse::Headers(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) out.push_back(value);
  }
  return out;
}

HttpResponse ParseResponse(const std::string& raw) {
  HttpResponse response;
  response.raw = raw;
  const auto head_end = raw.find("\r\n\r\n");
  // Without a complete head the status stays 0 and just raw is filled, which is how a timeout or
  // an early close shows.
  if (head_end == std::string::npos) return response;
  const std::string head = raw.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the code starts at offset 9, after eight characters of version and a
  // space; 12 is the shortest line holding three digits.
  if (status_line.size() >= 12) response.status = std::stoi(status_line.substr(9, 3));
  // line_end is the CRLF before the next header line, and npos once the last line is taken.
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // For a value of nothing but spaces the search gives npos, and erase then empties the string.
    value.erase(0, value.find_first_not_of(' '));
    response.headers.emplace_back(line.substr(0, colon), value);
  }
  std::string body = raw.substr(head_end + 4);
  if (const auto length = response.Header("Content-Length")) {
    // The min keeps resize from padding a short body with zero bytes: with Content-Length 10 and 4
    // bytes received, body stays 4 long. Bytes past the announced length remain in raw.
    body.resize(std::min<std::size_t>(body.size(), std::stoul(*length)));
  }
  response.body = std::move(body);
  return response;
}

HttpResponse Send(int port, const HttpRequest& request, std::chrono::milliseconds timeout) {
  std::string bytes = request.method + " " + request.target + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [key, value] : request.headers) {
    has_host = has_host || EqualsIgnoreCase(key, "Host");
    bytes += key + ": " + value + "\r\n";
  }
  if (!has_host) bytes += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // A POST with an empty body still announces a length of 0.
  if (!request.body.empty() || request.method == "POST") {
    bytes += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  bytes += "Connection: close\r\n\r\n" + request.body;
  return ParseResponse(SendRaw(port, bytes, timeout));
}

HttpResponse Get(int port, const std::string& target,
                 std::vector<std::pair<std::string, std::string>> headers) {
  return Send(port, HttpRequest{"GET", target, std::move(headers), ""});
}

HttpResponse PostForm(int port, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& fields,
                      std::vector<std::pair<std::string, std::string>> headers) {
  std::string body;
  for (const auto& [key, value] : fields) {
    // body is empty only before the first field, since each field adds at least its "=".
    if (!body.empty()) body += '&';
    body += UrlEncode(key) + "=" + UrlEncode(value);
  }
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  return Send(port, HttpRequest{"POST", target, std::move(headers), std::move(body)});
}

std::string SendRaw(int port, const std::string& bytes, std::chrono::milliseconds timeout) {
  const int fd = Connect(port);
  WriteAll(fd, bytes);
  std::string out = ReadUntilClose(fd, timeout);
  close(fd);
  return out;
}

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    // The leading :: reaches the namespace; plain text is the parameter here.
    if (::text::IsAsciiAlnum(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High four bits, then low: a space, 0x20, becomes %20. The unsigned loop variable keeps
      // both indexes within 0 to 15 for bytes above 127.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace testing_support
