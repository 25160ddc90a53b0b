// Test support: a TCP relay on 127.0.0.1 that accepts connections and says
// nothing on them until it is opened, then passes each one's bytes both ways
// to a port on 127.0.0.1. In front of a real server it is that server gone
// silent, and answering again; TLS inside the connection passes untouched.
// Frozen, it is a server that stops answering in the middle of its work.
#pragma once

#include <atomic>
#include <thread>

namespace testing_support {

class HeldRelay {
 public:
  // Listens on a free port; relays to `target_port` once opened.
  explicit HeldRelay(int target_port);
  ~HeldRelay();
  HeldRelay(const HeldRelay&) = delete;
  HeldRelay& operator=(const HeldRelay&) = delete;

  int Port() const { return port_; }
  // Connections accepted so far.
  int Accepted() const { return accepted_.load(); }
  // From now on, held and new connections are joined to the target, and a
  // frozen relay passes bytes again.
  void Open() {
    frozen_ = false;
    cut_ = false;
    open_ = true;
  }
  // From now on no byte passes either way on any connection and new ones are
  // held, until Open(); nothing is closed.
  void Freeze() { frozen_ = true; }
  // From now on every connection is closed, new ones as they come, until
  // Open(): a server that was stopped.
  void Cut() { cut_ = true; }

 private:
  void Serve();

  const int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_ = 0;
  std::atomic<bool> open_ = false;
  std::atomic<bool> frozen_ = false;
  std::atomic<bool> cut_ = false;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

}  // namespace testing_support
