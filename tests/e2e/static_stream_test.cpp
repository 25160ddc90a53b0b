// Files too big for the static file cache, against the real binary: fifty
// readers of a 10 MiB upload at once cost the server no memory per reader
// and do not hold up the cached main page that another reader asks for on
// the same IO threads meanwhile.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/site_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kFileSize = size_t{10} << 20;
constexpr int kReaders = 50;
constexpr int kReadsEach = 3;
// Each reader's own line, as readers on the internet have: the server has
// the file's bytes waiting for them most of the time.
constexpr size_t kReaderPace = size_t{8} << 20;

// The server's peak resident memory so far, in bytes (VmHWM).
// How much the server's peak RSS may grow while fifty readers each read a
// 10 MiB file: a copy per reader would be some 500 MiB. Under the address
// sanitizer freed blocks wait in its quarantine and its shadow grows with
// them, so the bound there is wider, still far below one copy per reader.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kRssGrowthBound = 64L << 20;
#else
constexpr long kRssGrowthBound = 16L << 20;
#endif

long PeakRss(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) * 1024;
  }
  return -1;
}

int Connect(int port) { return testing_support::ConnectLoopback(port, std::chrono::seconds(30)); }

// One GET on a kept-alive connection, its body read through a small buffer
// and counted, not kept, at no more than `pace` bytes a second (0: as fast
// as it comes); the status, or 0 when the answer broke off.
int Get(int fd, const std::string& target, size_t* body_bytes, size_t pace = 0) {
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: blog.test\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return 0;
  }
  std::string head;
  char buf[65536];
  size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    head.append(buf, static_cast<size_t>(n));
    head_end = head.find("\r\n\r\n");
  }
  const size_t length_at = head.find("\r\nContent-Length: ");
  if (length_at == std::string::npos || length_at > head_end) return 0;
  const size_t length = std::stoul(head.substr(length_at + 18));
  size_t got = head.size() - head_end - 4;
  const auto start = Clock::now();
  while (got < length) {
    const ssize_t n = recv(fd, buf, std::min(sizeof buf, length - got), 0);
    if (n <= 0) return 0;
    got += static_cast<size_t>(n);
    if (pace != 0) std::this_thread::sleep_until(start + got * 1s / pace);
  }
  *body_bytes = got;
  return std::stoi(head.substr(9, 3));
}

// The first two CPUs this thread may run on: a server started from it has
// two IO threads, as on the smallest machine it is meant for, so that fifty
// readers share each one with the main page's reader.
cpu_set_t TwoCpus() {
  cpu_set_t all;
  CPU_ZERO(&all);
  sched_getaffinity(0, sizeof all, &all);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  return two;
}

TEST(StaticStreamTest, FiftyReadersOfALargeFileCostNoMemoryPerReaderNorHoldUpTheMainPage) {
  TestDatabase db;
  db.Reset();
  InsertArticle(db, ArticleRow("post", "Post", "2024-01-01"));
  VelmoraServer server(Deployment(DefaultSettings(FreePort())));
  std::string photo(kFileSize, '\0');
  std::mt19937_64 random(23);
  for (char& byte : photo) byte = static_cast<char>(random());
  WriteFile(server.MediaDir() / "photo.jpg", photo);
  // An upload of a while ago: within a second of a write the server cannot
  // tell a second write in the same tick from none, and hashes the file again
  // for each request.
  const auto settled = Clock::now() + 1100ms;

  cpu_set_t everywhere;
  sched_getaffinity(0, sizeof everywhere, &everywhere);
  const cpu_set_t two = TwoCpus();
  sched_setaffinity(0, sizeof two, &two);  // inherited by the server alone
  const bool started = server.Start();
  // The test's own threads keep off the server's CPUs where there are others.
  cpu_set_t others = everywhere;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &two)) CPU_CLR(cpu, &others);
  }
  sched_setaffinity(0, sizeof others, CPU_COUNT(&others) > 0 ? &others : &everywhere);
  ASSERT_TRUE(started) << server.Process().Stderr();
  const pid_t pid = server.Process().Pid();
  const int port = server.Port();

  // Warm: the main page cached, the file's tag known, the threads' first
  // buffers made.
  std::this_thread::sleep_until(settled);
  const int probe = Connect(port);
  ASSERT_GE(probe, 0);
  size_t bytes = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Get(probe, "/", &bytes), 200);
  {
    const int fd = Connect(port);
    ASSERT_EQ(Get(fd, "/uploads/photo.jpg", &bytes), 200);
    EXPECT_EQ(bytes, kFileSize);
    close(fd);
  }
  const long before = PeakRss(pid);
  ASSERT_GT(before, 0);

  std::atomic<int> whole{0};
  std::atomic<int> running{kReaders};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      const int fd = Connect(port);
      for (int i = 0; i < kReadsEach && fd >= 0; ++i) {
        size_t got = 0;
        if (Get(fd, "/uploads/photo.jpg", &got, kReaderPace) == 200 && got == kFileSize) ++whole;
      }
      if (fd >= 0) close(fd);
      --running;
    });
  }
  // The main page every 5 ms by the clock, each wait counted from when its
  // request was due: a thread that stalls for 100 ms delays twenty of them,
  // not just the one that happened to be in flight.
  std::vector<double> latencies_ms;
  for (auto due = Clock::now(); running > 0; due += 5ms) {
    std::this_thread::sleep_until(due);
    ASSERT_EQ(Get(probe, "/", &bytes), 200);
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
  }
  for (auto& reader : readers) reader.join();
  close(probe);
  const long after = PeakRss(pid);

  std::sort(latencies_ms.begin(), latencies_ms.end());
  ASSERT_FALSE(latencies_ms.empty());
  const double p99 = latencies_ms[latencies_ms.size() * 99 / 100];
  std::cout << "static stream: " << whole << " of " << kReaders * kReadsEach
            << " reads whole; peak RSS " << before / 1024 << " KiB before, " << after / 1024
            << " KiB after (+" << (after - before) / 1024 << " KiB); main page p99 " << p99
            << " ms, max " << latencies_ms.back() << " ms over " << latencies_ms.size()
            << " requests\n";
  EXPECT_EQ(whole, kReaders * kReadsEach);
  EXPECT_LT(after - before, kRssGrowthBound) << "the readers' copies of the file stayed in memory";
  // Alone on a quiet machine it is about 1 ms, against some 500 ms when each
  // request read the whole file on the IO thread; the bound leaves room for
  // the other jobs of a shared machine on the server's two CPUs.
  EXPECT_LT(p99, 250.0) << "the main page waited behind the file's readers";
}

}  // namespace
}  // namespace e2e
