#include "tests/support/held_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// One accepted connection; `upstream` stays -1 while the relay is held.
struct Pair {
  int client = -1;
  int upstream = -1;
  std::string held;  // what the client sent before the relay opened
  bool closed = false;
};

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads what is there; false when the socket closed or failed.
bool ReadSome(int fd, std::string& into) {
  char buf[16384];
  const ssize_t n = recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  into.append(buf, static_cast<size_t>(n));
  return true;
}

void Connect(Pair& pair, int target_port) {
  pair.upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = Loopback(target_port);
  if (pair.upstream < 0 ||
      connect(pair.upstream, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      !SendAll(pair.upstream, pair.held)) {
    pair.closed = true;
  }
  pair.held.clear();
}

// Moves what `from` has to `to`; false once either side is done.
bool Pass(int from, int to) {
  std::string data;
  return ReadSome(from, data) && SendAll(to, data);
}

void Close(Pair& pair) {
  if (pair.client >= 0) close(pair.client);
  if (pair.upstream >= 0) close(pair.upstream);
}

}  // namespace

HeldRelay::HeldRelay(int target_port) : target_port_(target_port) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("held relay: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

HeldRelay::~HeldRelay() {
  stop_ = true;
  thread_.join();
  close(listener_);
}

void HeldRelay::Serve() {
  std::vector<Pair> pairs;
  while (!stop_) {
    // Frozen: the connections' bytes stay unread (an fd of -1 is skipped).
    const bool frozen = frozen_;
    std::vector<pollfd> fds{{.fd = listener_, .events = POLLIN, .revents = 0}};
    for (const Pair& pair : pairs) {
      fds.push_back({.fd = frozen ? -1 : pair.client, .events = POLLIN, .revents = 0});
      fds.push_back({.fd = frozen ? -1 : pair.upstream, .events = POLLIN, .revents = 0});
    }
    // A short tick, so that Open and the destructor are seen soon.
    if (poll(fds.data(), fds.size(), 20) < 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        Pair pair;
        pair.client = client;
        pair.closed = cut_;
        pairs.push_back(std::move(pair));
        accepted_.fetch_add(1);
      }
    }
    // Pairs accepted just now have no poll entry yet: their turn comes next tick.
    for (size_t i = 0; i * 2 + 2 < fds.size(); ++i) {
      Pair& pair = pairs[i];
      const short from_client = fds[i * 2 + 1].revents;
      const short from_upstream = fds[i * 2 + 2].revents;
      if (pair.upstream < 0) {
        if (from_client != 0 && !ReadSome(pair.client, pair.held)) pair.closed = true;
        if (!pair.closed && open_ && !frozen) Connect(pair, target_port_);
        continue;
      }
      if (from_client != 0 && !Pass(pair.client, pair.upstream)) pair.closed = true;
      if (from_upstream != 0 && !Pass(pair.upstream, pair.client)) pair.closed = true;
    }
    std::erase_if(pairs, [this](Pair& pair) {
      if (cut_) pair.closed = true;
      if (pair.closed) Close(pair);
      return pair.closed;
    });
  }
  for (Pair& pair : pairs) Close(pair);
}

}  // namespace testing_support
