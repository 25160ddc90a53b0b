"""Scenario 1: slow and hostile clients.

Debian's slowhttptest holds slowloris, slow-body and slow-read connections
against the real binary while a probe fetches the cached main page every
50 ms. A few connections of each kind made here (sentinels) measure when
the server answers and when it lets go of them: the server's end of a TCP
connection is released once its socket in /proc/net/tcp has no inode."""

import csv
import os
import select
import shutil
import signal
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

import client
import proc
from report import Report, latency_line, mib, ms, percentile

SENTINELS = 5  # per kind
# Requests a slow reader sends at once: slowhttptest's few fit into the
# socket buffers (on loopback the send buffer grows to megabytes), so the
# server writes them all and waits for the next request; the deep pipeline
# of a sentinel cannot be written out, so the write deadline must end it.
TOOL_PIPELINE = 3
DEEP_PIPELINE = 800
SLACK = 1.5  # timer and sampling granularity, seconds


@dataclass
class Sentinel:
    started: float  # the first byte of the request (slowloris) or of the body
    client_port: int
    answer: str = ""  # status line of the server's answer
    answered: float = None  # seconds after `started`
    released: float = None  # seconds after `started`


class Monitor(threading.Thread):
    """Samples the server's memory, descriptors and held connections, and
    notes when each tracked client port is released."""

    def __init__(self, pid, port, interval=0.1):
        super().__init__(daemon=True)
        self.pid, self.port, self.interval = pid, port, interval
        self.stop_event = threading.Event()
        self.lock = threading.Lock()
        self.samples = []  # (t, rss_kib, fds, held)
        self.tracked = {}  # client port -> [seen held, release time]

    def track(self, client_port):
        with self.lock:
            self.tracked[client_port] = [False, None]

    def released_at(self, client_port):
        with self.lock:
            return self.tracked[client_port][1]

    def run(self):
        while not self.stop_event.is_set():
            now = time.monotonic()
            held = proc.held_connections(self.port)
            self.samples.append((now, proc.rss_kib(self.pid), proc.fd_count(self.pid), len(held)))
            with self.lock:
                for client_port, state in self.tracked.items():
                    if client_port in held:
                        state[0] = True
                    elif state[0] and state[1] is None:
                        state[1] = now
            self.stop_event.wait(self.interval)

    def held_now(self):
        return self.samples[-1][3] if self.samples else 0

    def stop(self):
        self.stop_event.set()
        self.join(5)


def status_line(data):
    return data.split(b"\r\n", 1)[0].decode("latin-1")


def wait_released(monitor, sentinel, seconds):
    limit = time.monotonic() + seconds
    while monitor.released_at(sentinel.client_port) is None and time.monotonic() < limit:
        time.sleep(0.1)


def trickle(sock, monitor, sentinel, chunk, limit):
    """Sends `chunk(i)` once a second until the server answers or closes,
    then keeps the socket open until the server lets go of it, so that the
    release is the server's doing."""
    for i in range(int(limit)):
        readable, _, _ = select.select([sock], [], [], 1.0)
        if readable:
            sentinel.answered = time.monotonic() - sentinel.started
            break
        try:
            sock.sendall(chunk(i))
        except OSError:
            break
    try:
        sentinel.answer = status_line(sock.recv(65536))
    except OSError:
        pass
    wait_released(monitor, sentinel, 10.0)


def slowloris_sentinel(port, monitor, limit):
    """One more header line a second; the headers never end."""
    with client.raw_connection(port, timeout=5.0) as sock:
        sentinel = Sentinel(time.monotonic(), sock.getsockname()[1])
        monitor.track(sentinel.client_port)
        sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        trickle(sock, monitor, sentinel, lambda i: b"X-Soak-%d: %d\r\n" % (i, i), limit)
    return sentinel


def slow_body_sentinel(port, monitor, limit):
    """Complete headers, then one byte of an 8 KiB body a second."""
    with client.raw_connection(port, timeout=5.0) as sock:
        client_port = sock.getsockname()[1]
        monitor.track(client_port)
        sock.sendall(b"POST /admin/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     b"Content-Type: application/x-www-form-urlencoded\r\n"
                     b"Content-Length: 8192\r\n\r\n")
        sentinel = Sentinel(time.monotonic(), client_port)
        trickle(sock, monitor, sentinel, lambda i: b"a", limit)
    return sentinel


def slow_read_sentinel(port, monitor, limit, pipeline):
    """A small receive window, `pipeline` requests at once, 32 bytes read a
    second until the server lets go."""
    with client.raw_connection(port, rcvbuf=1024, timeout=5.0) as sock:
        client_port = sock.getsockname()[1]
        monitor.track(client_port)
        sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * pipeline)
        sentinel = Sentinel(time.monotonic(), client_port)
        first = b""
        while time.monotonic() - sentinel.started < limit:
            if monitor.released_at(client_port) is not None:
                break
            try:
                data = sock.recv(32)
            except OSError:
                break
            if not data:
                break
            if len(first) < 64:
                first += data
            time.sleep(1.0)
        sentinel.answer = status_line(first)
    return sentinel


def tool_command(mode, count, port, length, prefix):
    url = f"http://127.0.0.1:{port}/"
    common = ["slowhttptest", "-c", str(count), "-r", "200", "-l", str(length), "-p", "3", "-g",
              "-o", prefix]
    if mode == "slowloris":
        return common + ["-H", "-i", "2", "-x", "24", "-t", "GET", "-u", url]
    if mode == "slow-body":
        return common + ["-B", "-i", "2", "-x", "10", "-s", "8192", "-t", "POST",
                         "-f", "application/x-www-form-urlencoded", "-u", url + "admin/login"]
    return common + ["-X", "-w", "512", "-y", "1024", "-n", "5", "-z", "32",
                     "-k", str(TOOL_PIPELINE), "-u", url]


def tool_peak(prefix):
    """The most connections the tool had open at once, from its CSV."""
    try:
        with open(prefix + ".csv") as f:
            return max(int(row["Connected"]) for row in csv.DictReader(f))
    except (OSError, ValueError, KeyError):
        return 0


def warm_up(port):
    """Fills the page cache and makes every IO thread create its event
    descriptors, so that the baseline counts them."""
    probe = client.Client(port, timeout=5.0)
    with ThreadPoolExecutor(32) as pool:
        replies = list(pool.map(lambda _: probe.get("/"), range(400)))
    return all(r.status == 200 for r in replies)


def timeline(samples, started, step=10.0):
    points, next_t = [], 0.0
    for t, _, _, held in samples:
        if t - started >= next_t:
            points.append(f"{next_t:.0f}s:{held}")
            next_t += step
    return " ".join(points)


def span(values):
    return f"{min(values):.1f}-{max(values):.1f} s" if values else "none"


def judge_sentinels(report, label, kind, sentinels, deadline, name, linger):
    """Goal: the server answered (slowloris, slow body) or let go (slow
    read) when the deadline passed, and released the connection after at
    most the linger that follows a refusal."""
    answered = [s.answered for s in sentinels if s.answered is not None]
    released = [s.released for s in sentinels if s.released is not None]
    answers = sorted({s.answer for s in sentinels if s.answer})
    if linger:
        report.figure(f"{label}: sentinel {kind}: answered after", f"{span(answered)}, "
                      f"{', '.join(answers) or 'no answer'}")
    report.figure(f"{label}: sentinel {kind}: released after", span(released))
    if linger:
        on_time = [s for s in sentinels if s.answered is not None and s.released is not None
                   and deadline <= s.answered + 0.1 <= deadline + SLACK + 0.1
                   and s.released <= s.answered + linger + SLACK]
    else:
        on_time = [s for s in sentinels if s.released is not None
                   and deadline - 0.1 <= s.released <= deadline + SLACK]
    report.goal(f"{label}: every {kind} sentinel ended by the {name} ({deadline:.0f} s)",
                len(on_time) == len(sentinels),
                f"{len(on_time)}/{len(sentinels)}, released {span(released)}")


@dataclass
class Round:
    base_rss: int
    base_fds: int
    after_rss: int
    after_fds: int
    samples: list
    probe: list
    sentinels: dict
    tool_peaks: dict
    released_by: float  # seconds after the start, None when some stayed held
    started: float


def attack(env, counts, limits, label):
    """One round: the tools and the sentinels against the server, the probe
    running, until the server has let go of every connection."""
    port, pid = env.port, env.server_pid
    base_rss, base_fds = proc.rss_kib(pid), proc.fd_count(pid)
    base_held = len(proc.held_connections(port))
    monitor = Monitor(pid, port)
    monitor.start()
    probe = client.Probe(port)
    probe.start()
    started = time.monotonic()

    # Longer than any deadline: the server, not the tool, must end them.
    length = int(limits["idle_timeout"] + 40)
    tools = {}
    for mode, count in counts.items():
        prefix = os.path.join(env.work, f"{label}-{mode}")
        log = open(prefix + ".log", "w")
        tools[mode] = (prefix, log, subprocess.Popen(
            tool_command(mode, count, port, length, prefix), stdout=log,
            stderr=subprocess.STDOUT, cwd=env.work))

    limit = limits["idle_timeout"] + 20
    jobs = {"slowloris": lambda: slowloris_sentinel(port, monitor, limit),
            "slow-body": lambda: slow_body_sentinel(port, monitor, limit),
            "slow-read": lambda: slow_read_sentinel(port, monitor, limit, TOOL_PIPELINE),
            "slow-read deep": lambda: slow_read_sentinel(port, monitor, limit, DEEP_PIPELINE)}
    with ThreadPoolExecutor(len(jobs) * SENTINELS) as pool:
        futures = {kind: [pool.submit(job) for _ in range(SENTINELS)] for kind, job in jobs.items()}
        sentinels = {kind: [f.result() for f in fs] for kind, fs in futures.items()}
    for group in sentinels.values():
        for s in group:
            released = monitor.released_at(s.client_port)
            s.released = None if released is None else released - s.started

    # Every slow connection has been made once the tools have run a while;
    # from then on the server must let go of all of them.
    released_by = None
    deadline = started + length + 20
    while time.monotonic() < deadline:
        if time.monotonic() - started > 20 and monitor.held_now() <= base_held:
            released_by = time.monotonic() - started
            break
        time.sleep(0.2)
    for _, _, tool in tools.values():
        if tool.poll() is None:
            tool.send_signal(signal.SIGINT)
    for _, log, tool in tools.values():
        try:
            tool.wait(15)
        except subprocess.TimeoutExpired:
            tool.kill()
            tool.wait(5)
        log.close()
    time.sleep(3.0)  # the last log lines, freed buffers
    probe.stop()
    monitor.stop()
    return Round(base_rss=base_rss, base_fds=base_fds, after_rss=proc.rss_kib(pid),
                 after_fds=proc.fd_count(pid), samples=monitor.samples, probe=probe.replies,
                 sentinels=sentinels,
                 tool_peaks={mode: tool_peak(prefix) for mode, (prefix, _, _) in tools.items()},
                 released_by=released_by, started=started)


def report_round(report, name, r, limits):
    peak_held = max((s[3] for s in r.samples), default=0)
    peak_rss = max((s[1] for s in r.samples), default=0)
    peak_fds = max((s[2] for s in r.samples), default=0)
    probe_bad = [p for p in r.probe if p.status != 200 or "/article/" not in p.body]
    latencies = [p.seconds for p in r.probe]

    report.figure(f"{name}: slowhttptest connections open at most",
                  ", ".join(f"{mode} {n}" for mode, n in r.tool_peaks.items()))
    report.figure(f"{name}: server-held connections, peak", peak_held)
    report.figure(f"{name}: server-held connections over time", timeline(r.samples, r.started))
    report.figure(f"{name}: probe GET / every 50 ms", latency_line(latencies))
    report.figure(f"{name}: probe failures", f"{len(probe_bad)}" + (
        f" (first: status {probe_bad[0].status} {probe_bad[0].error})" if probe_bad else ""))
    report.figure(f"{name}: VmRSS before / peak / after",
                  f"{mib(r.base_rss)} / {mib(peak_rss)} / {mib(r.after_rss)}")
    report.figure(f"{name}: open descriptors before / peak / after",
                  f"{r.base_fds} / {peak_fds} / {r.after_fds}")

    linger = limits["linger_timeout"]
    judge_sentinels(report, name, "slowloris", r.sentinels["slowloris"], limits["header_timeout"],
                    "header deadline", linger)
    judge_sentinels(report, name, "slow-body", r.sentinels["slow-body"], limits["body_timeout"],
                    "body deadline", linger)
    judge_sentinels(report, name, f"slow-read ({TOOL_PIPELINE} pipelined)",
                    r.sentinels["slow-read"],
                    limits["idle_timeout"], "idle deadline", 0)
    judge_sentinels(report, name, f"slow-read ({DEEP_PIPELINE} pipelined)",
                    r.sentinels["slow-read deep"], limits["write_timeout"], "write deadline", 0)
    report.goal(f"{name}: every slow connection released by the server",
                r.released_by is not None,
                f"all released {r.released_by:.1f} s after the start" if r.released_by else
                "some still held")
    p99 = percentile(latencies, 99) if latencies else 99.0
    report.goal(f"{name}: probe gets the cached main page throughout, p99 < 1 s",
                not probe_bad and p99 < 1.0,
                f"p99 {ms(p99)}, {len(probe_bad)} failures of {len(latencies)}")
    report.goal(f"{name}: open descriptors back to where they were", r.after_fds <= r.base_fds,
                f"{r.base_fds} -> {r.after_fds}")


def trimmed_rss(pid):
    """VmRSS after the allocator gave its free pages back (malloc_trim in
    the server, called through gdb when it is installed), or the reason
    there is no such figure."""
    if not shutil.which("gdb"):
        return None, "gdb is not installed"
    try:
        done = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex",
                               "call (int)malloc_trim(0)"], capture_output=True, text=True,
                              timeout=120)
    except subprocess.TimeoutExpired:
        return None, "gdb did not finish"
    if "$1 = " not in done.stdout:
        lines = (done.stderr or done.stdout).strip().splitlines()
        return None, f"gdb: {lines[-1] if lines else 'no answer'}"
    gave_back = done.stdout.split("$1 = ", 1)[1].split()[0] == "1"
    return proc.rss_kib(pid), "" if gave_back else "malloc_trim(0) found nothing to give back"


def run(env, quick):
    limits = proc.framework_limits(env.root)
    counts = {"slowloris": 1000, "slow-body": 500, "slow-read": 500}
    if quick:
        counts = {name: n // 10 for name, n in counts.items()}
    report = Report("1. slow clients: {slowloris} slowloris, {slow-body} slow-body, "
                    "{slow-read} slow-read connections (slowhttptest), two rounds".format(**counts))
    report.figure("framework deadlines (common/web/app.h)",
                  ", ".join(f"{k.replace('_timeout', '')} {v:g} s" for k, v in limits.items()))
    warm_up(env.port)
    time.sleep(1.0)
    # The first round lifts the allocator's high-water mark; the second
    # must not add to it, or connections leak memory.
    first = attack(env, counts, limits, "round1")
    report_round(report, "round 1", first, limits)
    second = attack(env, counts, limits, "round2")
    report_round(report, "round 2", second, limits)

    trimmed, why_not = trimmed_rss(env.server_pid)
    report.figure("VmRSS after malloc_trim(0) (gdb)",
                  " ".join(filter(None, [mib(trimmed) if trimmed else "", why_not])))
    if trimmed is not None:
        if trimmed + 4 * 1024 < second.after_rss:
            report.note(f"the allocator kept {mib(second.after_rss - trimmed)} of freed memory "
                        "that malloc_trim(0) gives back")
    report.goal("VmRSS back to its baseline (before any slow client)",
                second.after_rss <= first.base_rss + max(4 * 1024, first.base_rss // 10),
                f"{mib(first.base_rss)} -> {mib(first.after_rss)} -> {mib(second.after_rss)}")
    report.goal("VmRSS does not grow from round to round (no leak)",
                second.after_rss <= first.after_rss + max(4 * 1024, first.after_rss // 10),
                f"after round 1 {mib(first.after_rss)}, after round 2 {mib(second.after_rss)}")
    return report
