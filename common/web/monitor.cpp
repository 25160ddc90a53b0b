#include "common/web/monitor.h"

#include <dirent.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <stop_token>
#include <thread>
#include <unordered_set>

#include "common/web/error.h"

namespace web::monitor {
namespace {

// Reads to the end of the stream instead of asking for a size, which /proc files report as zero. A
// file that cannot be opened gives an empty string, and the parsers below then leave their figures
// at zero.
std::string ReadProcFile(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The number after the key is in kB: "VmRSS:   2048 kB" gives 2097152. The key should include its
// colon, so that a longer name with the same beginning does not match. A missing key gives 0.
uint64_t MemInfoBytes(const std::string& meminfo, std::string_view key) {
  const size_t at = meminfo.find(key);
  if (at == std::string::npos) return 0;
  return std::strtoull(meminfo.c_str() + at + key.size(), nullptr, 10) * 1024;
}

// Each socket descriptor is a link that reads like "socket:[12345]". The inodes stay text because
// they are compared with a text column in CountConnections.
std::unordered_set<std::string> OwnSocketInodes() {
  std::unordered_set<std::string> inodes;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return inodes;
  while (const dirent* item = readdir(dir)) {
    char link[64];
    const std::string path = std::string("/proc/self/fd/") + item->d_name;
    const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    // Also skips "." and "..", which are not links.
    if (n <= 0) continue;
    const std::string_view target(link, static_cast<size_t>(n));
    if (target.starts_with("socket:[") && target.ends_with("]")) {
      // Drops the 8 characters of "socket:[" and the closing bracket: 14 characters less 9 leaves
      // the 5 of "12345".
      inodes.emplace(target.substr(8, target.size() - 9));
    }
  }
  closedir(dir);
  return inodes;
}

// Established connections in /proc/net/tcp{,6}: all, and those whose socket
// belongs to this process.
std::pair<uint64_t, uint64_t> CountConnections() {
  // Taken before the tables are read, so a connection opened in between counts for the host but
  // not yet for this process.
  const std::unordered_set<std::string> own = OwnSocketInodes();
  uint64_t all = 0;
  uint64_t mine = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(ReadProcFile(table));
    std::string line;
    std::getline(lines, line);  // column titles
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // Queue sizes and timer values are pairs joined by a colon, so each pair reads as one word
      // and the inode is the tenth.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state != "01") continue;  // ESTABLISHED
      ++all;
      if (own.contains(inode)) ++mine;
    }
  }
  return {all, mine};
}

// Running totals, which mean something only as the difference between two readings.
struct CpuTimes {
  uint64_t process = 0;  // clock ticks used by this process
  uint64_t host_total = 0;
  uint64_t host_idle = 0;
  std::chrono::steady_clock::time_point at;
};

CpuTimes ReadCpuTimes() {
  CpuTimes times;
  times.at = std::chrono::steady_clock::now();
  const std::string stat = ReadProcFile("/proc/self/stat");
  // Fields after the command name, which may hold spaces, closed by ')'.
  const size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    // Skips the parenthesis and the space after it, so the next word is field 3.
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    // Discards the eleven fields 3 to 13; the next two are user and system time.
    for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
    uint64_t utime = 0, stime = 0;
    fields >> utime >> stime;
    times.process = utime + stime;
  }
  std::istringstream host(ReadProcFile("/proc/stat"));
  std::string cpu;
  // The first line sums all cores. After its last number the next word is a label such as "cpu0",
  // which fails to parse and ends the loop below if there are fewer than ten values.
  host >> cpu;
  uint64_t value = 0;
  for (int i = 0; i < 10 && host >> value; ++i) {
    times.host_total += value;
    if (i == 3 || i == 4) times.host_idle += value;  // idle, iowait
  }
  return times;
}

// Owns the sampling thread and the latest figures. The constructor uses last_ before the thread
// starts and afterwards only the thread does, so it needs no lock; figures_ is shared with
// requests and is guarded by mutex_.
class Sampler {
 public:
  explicit Sampler(std::chrono::milliseconds period) : period_(period) {
    // Sample subtracts last_, so a first reading has to be in place. Sampling here gives the first
    // request real memory and connection figures, though its CPU shares cover just the instant
    // between the two readings.
    last_ = ReadCpuTimes();
    Sample();
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }

  Figures Current() const {
    std::shared_lock lock(mutex_);
    return figures_;
  }

 private:
  void Run(std::stop_token stop) {
    std::mutex sleep_mutex;
    std::condition_variable_any wake;
    std::unique_lock sleep_lock(sleep_mutex);
    // The predicate never holds, so the wait ends by timeout, which leads to a sample, or by a
    // stop request, which wakes it at once. Destruction thus does not have to sit out a whole
    // period.
    while (!wake.wait_for(sleep_lock, stop, period_, [] { return false; }) &&
           !stop.stop_requested()) {
      Sample();
    }
  }

  void Sample() {
    Figures next;
    const CpuTimes now = ReadCpuTimes();
    const double seconds = std::chrono::duration<double>(now.at - last_.at).count();
    const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    if (seconds > 0) {
      // With 100 ticks per second, 150 ticks over 3 seconds are 1.5 CPU seconds, or 50 %. Several
      // busy threads can take this above 100.
      next.pid_cpu =
          static_cast<double>(now.process - last_.process) / ticks_per_second / seconds * 100;
    }
    const uint64_t total = now.host_total - last_.host_total;
    // Two readings within one tick show no progress; the share then stays 0 instead of dividing by
    // zero. Otherwise, 1200 ticks with 900 of them idle give 25 %.
    if (total > 0) {
      next.os_cpu = 100.0 * static_cast<double>(total - (now.host_idle - last_.host_idle)) /
                    static_cast<double>(total);
    }
    last_ = now;
    const std::string status = ReadProcFile("/proc/self/status");
    next.pid_ram = MemInfoBytes(status, "VmRSS:");
    const std::string meminfo = ReadProcFile("/proc/meminfo");
    next.os_total_ram = MemInfoBytes(meminfo, "MemTotal:");
    const uint64_t available = MemInfoBytes(meminfo, "MemAvailable:");
    // The comparison keeps the unsigned subtraction from wrapping around.
    next.os_ram = next.os_total_ram > available ? next.os_total_ram - available : 0;
    // strtod stops at the first blank, so this is the first of the load averages, the one-minute
    // figure.
    next.os_load_avg = std::strtod(ReadProcFile("/proc/loadavg").c_str(), nullptr);
    const auto [all, mine] = CountConnections();
    next.os_conns = all;
    next.pid_conns = mine;
    // Locked just for the assignment, so slow /proc reads never hold up a request.
    std::unique_lock lock(mutex_);
    figures_ = next;
  }

  const std::chrono::milliseconds period_;
  CpuTimes last_;
  mutable std::shared_mutex mutex_;
  Figures figures_;
  std::jthread thread_;  // last: joined before the rest goes
};

// Works one character at a time, so the ampersands it writes are not escaped again. With both
// quotes covered, the result also fits inside a quoted attribute.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The page is cut into three pieces at the spots where Page inserts a value; this one ends inside
// the title element.
constexpr std::string_view kPageHead = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)";

constexpr std::string_view kPageBody = R"(</title>
<style>
body{margin:0;padding:24px;background:#f4f5f7;color:#1f2430;font:14px/1.4 system-ui,sans-serif}
h1{font-size:20px;margin:0 0 16px}
.grid{display:grid;grid-template-columns:repeat(auto-fit,minmax(320px,1fr));gap:16px}
.card{background:#fff;border-radius:8px;padding:16px;box-shadow:0 1px 3px rgba(0,0,0,.1)}
.card h2{font-size:14px;margin:0 0 4px;color:#555;font-weight:600}
.value{font-size:22px;font-weight:700;margin-bottom:8px}
canvas{width:100%;height:120px}
</style></head><body>
<h1 id="heading"></h1>
<div class="grid" id="grid"></div>
<script>
"use strict";
const refreshMs = )";

constexpr std::string_view kPageScript = R"(;
const points = 40;
const charts = [
  {key: "pid.cpu", label: "Process CPU", color: "#3b82f6", fmt: v => v.toFixed(2) + " %"},
  {key: "pid.ram", label: "Process memory", color: "#10b981", fmt: bytes},
  {key: "pid.conns", label: "Process connections", color: "#f59e0b", fmt: v => String(v)},
  {key: "os.cpu", label: "Host CPU", color: "#6366f1", fmt: v => v.toFixed(2) + " %"},
  {key: "os.ram", label: "Host memory", color: "#ef4444", fmt: bytes, total: "os.total_ram"},
  {key: "os.load_avg", label: "Load average", color: "#8b5cf6", fmt: v => v.toFixed(2)},
  {key: "os.conns", label: "Host connections", color: "#14b8a6", fmt: v => String(v)},
)";

constexpr std::string_view kLogDroppedChart =
    R"(  {key: "pid.log_dropped", label: "Log records dropped", color: "#dc2626", fmt: v => String(v)},
)";

constexpr std::string_view kPageCharts = R"(];
function bytes(v) {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let i = 0;
  while (v >= 1024 && i < units.length - 1) { v /= 1024; i++; }
  return v.toFixed(1) + " " + units[i];
}
function pick(data, key) { return key.split(".").reduce((o, k) => (o ? o[k] : 0), data) || 0; }
document.getElementById("heading").textContent = document.title;
const grid = document.getElementById("grid");
for (const chart of charts) {
  const card = document.createElement("div");
  card.className = "card";
  const title = document.createElement("h2");
  title.textContent = chart.label;
  chart.value = document.createElement("div");
  chart.value.className = "value";
  chart.canvas = document.createElement("canvas");
  card.append(title, chart.value, chart.canvas);
  grid.append(card);
  chart.series = [];
}
function draw(chart) {
  const canvas = chart.canvas;
  const ratio = window.devicePixelRatio || 1;
  canvas.width = canvas.clientWidth * ratio;
  canvas.height = canvas.clientHeight * ratio;
  const g = canvas.getContext("2d");
  g.clearRect(0, 0, canvas.width, canvas.height);
  const max = Math.max(1e-9, ...chart.series) * 1.2;
  g.strokeStyle = "#e5e7eb";
  g.lineWidth = ratio;
  for (let i = 1; i < 4; i++) {
    const y = canvas.height * i / 4;
    g.beginPath(); g.moveTo(0, y); g.lineTo(canvas.width, y); g.stroke();
  }
  g.strokeStyle = chart.color;
  g.lineWidth = 2 * ratio;
  g.beginPath();
  chart.series.forEach((v, i) => {
    const x = canvas.width * i / (points - 1);
    const y = canvas.height - canvas.height * v / max;
    if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
  });
  g.stroke();
}
async function refresh() {
  try {
    const response = await fetch(location.href, {headers: {Accept: "application/json"}, cache: "no-store"});
    if (response.ok) {
      const data = await response.json();
      for (const chart of charts) {
        const v = pick(data, chart.key);
        chart.series.push(v);
        if (chart.series.length > points) chart.series.shift();
        chart.value.textContent = chart.fmt(v) + (chart.total ? " / " + chart.fmt(pick(data, chart.total)) : "");
        draw(chart);
      }
    }
  } catch (e) {}
  setTimeout(refresh, refreshMs);
}
refresh();
</script></body></html>
)";

std::string Page(std::string_view title, std::chrono::milliseconds refresh, bool log_dropped) {
  std::string page;
  page.reserve(kPageHead.size() + kPageBody.size() + kPageScript.size() + kLogDroppedChart.size() +
               kPageCharts.size() + 64);
  page.append(kPageHead).append(EscapeHtml(title)).append(kPageBody);
  page.append(std::to_string(refresh.count())).append(kPageScript);
  if (log_dropped) page.append(kLogDroppedChart);
  page.append(kPageCharts);
  return page;
}

}  // namespace

std::string ToJson(const Figures& f) {
  char buf[512];
  char dropped[48] = "";
  if (f.pid_log_dropped) {
    std::snprintf(dropped, sizeof dropped, R"(,"log_dropped":%llu)",
                  static_cast<unsigned long long>(*f.pid_log_dropped));
  }
  const int n = std::snprintf(
      buf, sizeof buf,
      R"({"pid":{"cpu":%.2f,"ram":%llu,"conns":%llu%s},"os":{"cpu":%.2f,"ram":%llu,"total_ram":%llu,"load_avg":%.2f,"conns":%llu}})",
      f.pid_cpu, static_cast<unsigned long long>(f.pid_ram),
      static_cast<unsigned long long>(f.pid_conns), dropped, f.os_cpu,
      static_cast<unsigned long long>(f.os_ram), static_cast<unsigned long long>(f.os_total_ram),
      f.os_load_avg, static_cast<unsigned long long>(f.os_conns));
  return std::string(buf, static_cast<size_t>(n));
}

Handler New(Config config) {
  auto sampler = std::make_shared<Sampler>(config.refresh);
  auto settings = std::make_shared<const Config>(std::move(config));
  return [sampler, settings](Ctx& ctx) -> errors::Status {
    if (ctx.Method() != "GET") return errors::Fail(NewError(405));
    // The figures of this moment: a kept copy would show a stale one.
    ctx.Set("Cache-Control", "no-store");
    if (ctx.Get("Accept") == "application/json") {
      Figures figures = sampler->Current();
      if (settings->log_dropped) figures.pid_log_dropped = settings->log_dropped();
      ctx.SetBody(ToJson(figures), "application/json");
      return {};
    }
    const std::string title =
        settings->title.empty() ? std::string(ctx.Hostname()) + " metrics" : settings->title;
    ctx.SetBody(Page(title, settings->refresh, static_cast<bool>(settings->log_dropped)),
                kTextHtml);
    return {};
  };
}

}  // namespace web::monitor
