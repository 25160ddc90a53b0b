// The process-metrics page: CPU, memory and connection figures of this
// process and of the host, as JSON or as a self-contained page of live charts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/web/ctx.h"

namespace web::monitor {

struct Config {
  // The page's title; empty: the request's host name (no port) + " metrics".
  std::string title{};
  // How often figures are sampled and the page refreshes.
  std::chrono::milliseconds refresh = std::chrono::seconds(3);
  // When set, the log records this process dropped so far (its log output
  // did not keep up), read at each request and shown as "pid.log_dropped".
  std::function<uint64_t()> log_dropped{};
};

struct Figures {
  double pid_cpu = 0;      // percent of one CPU
  uint64_t pid_ram = 0;    // resident bytes
  uint64_t pid_conns = 0;  // established TCP connections of this process
  double os_cpu = 0;       // percent of all CPUs
  uint64_t os_ram = 0;     // bytes in use
  uint64_t os_total_ram = 0;
  double os_load_avg = 0;                     // one-minute load average
  uint64_t os_conns = 0;                      // established TCP connections of the host
  std::optional<uint64_t> pid_log_dropped{};  // log records dropped, when counted
};

// {"pid":{"cpu","ram","conns"},"os":{"cpu","ram","total_ram","load_avg","conns"}},
// with "log_dropped" after "conns" in "pid" when it is counted.
std::string ToJson(const Figures& figures);

// Answers GET with JSON when Accept is exactly "application/json", else with
// the HTML page; HEAD is refused with 405. A background task samples the
// figures from /proc until the last copy of the handler is gone.
Handler New(Config config = {});

}  // namespace web::monitor
