#include "common/web/test_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/web/text.h"

namespace web::testing {
namespace {

// Parses one response at the start of `raw`; returns the bytes it used, or 0
// when the response is not complete.
size_t ParseOne(std::string_view raw, bool head, Response& out) {
  const size_t end = raw.find("\r\n\r\n");
  if (end == std::string_view::npos) return 0;
  // Keeps the CRLF of the last header line, so each line the loop takes, the last included, ends
  // in one.
  std::string_view lines = raw.substr(0, end + 2);
  const size_t first_eol = lines.find("\r\n");
  const std::string_view status_line = lines.substr(0, first_eol);
  // "HTTP/1.1 200" is 12 characters, with the status digits at positions 9 to 11.
  if (status_line.size() < 12) return 0;
  out = Response{};
  out.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
  lines.remove_prefix(first_eol + 2);
  size_t length = 0;
  while (!lines.empty()) {
    const size_t eol = lines.find("\r\n");
    const std::string_view line = lines.substr(0, eol);
    lines.remove_prefix(eol + 2);
    const size_t colon = line.find(':');
    std::string name(line.substr(0, colon));
    std::string value(TrimSpace(line.substr(colon + 1)));
    if (EqualsIgnoreCase(name, "Content-Length"))
      length = std::strtoull(value.c_str(), nullptr, 10);
    out.headers.emplace_back(std::move(name), std::move(value));
  }
  // These responses have no body whatever Content-Length says; waiting for one would make
  // Client::Read block until its timeout.
  if (head || out.status < 200 || out.status == 204 || out.status == 304) length = 0;
  // `end + 4` steps over the blank line. When the body is still short, `out` already holds the
  // status and headers, so callers must ignore it on a return of 0.
  if (raw.size() < end + 4 + length) return 0;
  out.body = std::string(raw.substr(end + 4, length));
  return end + 4 + length;
}

}  // namespace

namespace {

std::optional<std::string> Gunzip(std::string_view bytes) {
  z_stream stream{};
  // 15 is zlib's largest window, and adding 16 makes it accept only the gzip wrapper.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  int result = Z_OK;
  while (result == Z_OK) {
    char chunk[16384];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  // Cut-off input ends the loop without Z_STREAM_END, and bytes left after the stream show in
  // avail_in; both count as invalid.
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return whole ? std::optional<std::string>(std::move(out)) : std::nullopt;
}

std::optional<std::string> Unbrotli(std::string_view bytes) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  size_t available_in = bytes.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(bytes.data());
  std::string out;
  // Only gets the loop started. Input that ends too early yields NEEDS_MORE_INPUT, which leaves
  // the loop and is rejected below.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t chunk[16384];
    size_t available_out = sizeof chunk;
    uint8_t* next_out = chunk;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> Decode(std::string_view coding, std::string_view bytes) {
  if (coding.empty()) return std::string(bytes);
  if (coding == "gzip") return Gunzip(bytes);
  if (coding == "br") return Unbrotli(bytes);
  return std::nullopt;
}

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<Response> ParseResponses(std::string_view raw, bool head) {
  std::vector<Response> responses;
  Response response;
  // Stops at the first incomplete response, so a cut-off tail is dropped without notice.
  while (const size_t used = ParseOne(raw, head, response)) {
    responses.push_back(std::move(response));
    raw.remove_prefix(used);
  }
  return responses;
}

Response ParseResponse(std::string_view raw, bool head) {
  Response response;
  if (ParseOne(raw, head, response) == 0) return Response{};
  return response;
}

Client::Client(uint16_t port, std::chrono::milliseconds timeout) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{};
  // Splits the milliseconds: 5500 becomes 5 s and 500000 us.
  tv.tv_sec = timeout.count() / 1000;
  tv.tv_usec = (timeout.count() % 1000) * 1000;
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    // Marks the client as unconnected: Send and Read then fail, and the destructor does not close
    // the descriptor again.
    fd_ = -1;
  }
}

Client::~Client() {
  if (fd_ >= 0) close(fd_);
}

void Client::Abort() {
  if (fd_ < 0) return;
  const linger reset{.l_onoff = 1, .l_linger = 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd_);
  fd_ = -1;
}

bool Client::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed peer
    // into an error instead of a SIGPIPE that would end the test process.
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<Response> Client::Read(bool head) {
  for (;;) {
    Response response;
    // Tries the buffer before receiving, because an earlier recv may already have brought this
    // response and another recv would then wait for nothing.
    if (const size_t used = ParseOne(buffer_, head, response)) {
      buffer_.erase(0, used);
      return response;
    }
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool Client::ReadUntilClosed(std::string* rest) {
  for (;;) {
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0) {
      if (rest) *rest = buffer_;
      return true;
    }
    if (n < 0) {
      // A reset after the answer is a close too.
      if (errno == ECONNRESET) return true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::vector<std::pair<int, long>> ThreadSleeps() {
  std::vector<std::pair<int, long>> sleeps;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      constexpr std::string_view kField = "voluntary_ctxt_switches:";
      if (!line.starts_with(kField)) continue;
      sleeps.emplace_back(std::stoi(task.path().filename().string()),
                          std::stol(line.substr(kField.size())));
      break;
    }
  }
  return sleeps;
}

long SleepsSince(const std::vector<std::pair<int, long>>& before, const std::vector<int>& threads) {
  long total = 0;
  for (const auto& [tid, now] : ThreadSleeps()) {
    if (std::find(threads.begin(), threads.end(), tid) == threads.end()) continue;
    long then = 0;
    for (const auto& [old_tid, old] : before) {
      if (old_tid == tid) then = old;
    }
    total += now - then;
  }
  return total;
}

}  // namespace web::testing
