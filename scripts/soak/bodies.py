"""Large bodies that never finish: 1,000 connections each announce a 4 MiB
body, send all of it but the last byte and wait. Once anonymous (nothing
will read the body: answered from the head) and once signed in on a route
that reads it (held within the body budget, the rest wait for room). The
server's memory must stay under 64 MiB plus the budget, the cached page must
keep answering fast, and the memory must come back when the clients go."""

import multiprocessing
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import client
from report import Report, latency_line, mib, percentile
from slow import Monitor, warm_up

BODY = 4 * 1024 * 1024
BUDGET_MIB = 64  # BODY_MEMORY_LIMIT's default
BASE_ALLOWANCE_MIB = 64
RETURN_MIB = 16
PROBE_P99 = 0.100


def one_client(port, cookie, results, lock):
    """Announces BODY bytes, sends one less and waits for the answer."""
    head = (f"POST /admin/tag/add HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"Content-Type: application/x-www-form-urlencoded\r\n"
            f"Content-Length: {BODY}\r\n"
            + (f"Cookie: {cookie}\r\n" if cookie else "") + "\r\n").encode()
    outcome = "no answer"
    try:
        sock = client.raw_connection(port, timeout=45.0)
    except OSError as err:
        outcome = f"connect failed: {type(err).__name__}"
    else:
        try:
            sock.sendall(head)
            chunk = b"x" * 65536
            left = BODY - 1
            try:
                while left > 0:
                    n = min(left, len(chunk))
                    sock.sendall(chunk[:n])
                    left -= n
            except OSError:
                pass  # answered and closed before it took everything
            answer = b""
            try:
                while b"\r\n" not in answer:
                    data = sock.recv(4096)
                    if not data:
                        break
                    answer += data
            except OSError:
                pass
            if answer.startswith(b"HTTP/1.1 "):
                outcome = answer.split(b"\r\n", 1)[0].decode()[9:]
            elif not answer:
                outcome = "closed without an answer"
        finally:
            sock.close()
    with lock:
        results[outcome] = results.get(outcome, 0) + 1


def clients(port, count, cookie, queue):
    results, lock = {}, threading.Lock()
    with ThreadPoolExecutor(count) as pool:
        for _ in range(count):
            pool.submit(one_client, port, cookie, results, lock)
    queue.put(results)


def attack(env, count, cookie, monitor):
    # The clients run in a process of their own, so that the probe's
    # timings are the server's and not the wait for this interpreter's lock.
    queue = multiprocessing.Queue()
    attackers = multiprocessing.Process(target=clients, args=(env.port, count, cookie, queue))
    probe = client.Probe(env.port)
    probe.start()
    started = time.monotonic()
    attackers.start()
    results = queue.get(timeout=300)
    attackers.join(30)
    seconds = time.monotonic() - started
    probe.stop()
    # The connections are gone from the client side; wait until the server
    # has let go of them too.
    limit = time.monotonic() + 30
    while monitor.held_now() > 0 and time.monotonic() < limit:
        time.sleep(0.2)
    time.sleep(1.0)  # a sample or ten after the last one closed
    return results, seconds, [r for r in probe.replies]


def judge(report, label, env, monitor, base_rss, since, results, seconds, replies):
    peak = max(s[1] for s in monitor.samples if s[0] >= since)
    after = monitor.samples[-1][1]
    latencies = [r.seconds for r in replies if r.status == 200]
    failed = [r for r in replies if r.status != 200]
    report.figure(f"{label}: answers", ", ".join(f"{v} x {k}" for k, v in sorted(results.items())))
    report.figure(f"{label}: took", f"{seconds:.1f} s")
    report.figure(f"{label}: VmRSS start / peak / after", f"{mib(base_rss)} / {mib(peak)} / "
                  f"{mib(after)}")
    report.figure(f"{label}: probe of /", latency_line(latencies) + f", {len(failed)} failed")
    report.goal(f"{label}: peak VmRSS below {BASE_ALLOWANCE_MIB} MiB + the {BUDGET_MIB} MiB budget",
                peak < (BASE_ALLOWANCE_MIB + BUDGET_MIB) * 1024, mib(peak))
    p99 = percentile(latencies, 99) if latencies else float("inf")
    report.goal(f"{label}: probe p99 under {PROBE_P99 * 1000:.0f} ms, none failed",
                p99 < PROBE_P99 and not failed, f"p99 {p99 * 1000:.1f} ms, {len(failed)} failed")
    report.goal(f"{label}: VmRSS within {RETURN_MIB} MiB of its start once the clients are gone",
                after <= base_rss + RETURN_MIB * 1024, f"{mib(base_rss)} -> {mib(after)}")


def run(env, quick):
    count = 100 if quick else 1000
    report = Report(f"5. large bodies: {count} connections each sending 4 MiB less one byte, "
                    "anonymous then signed in")
    warm_up(env.port)
    cookie = client.sign_in(env.port, env.admin_user, env.admin_password)
    monitor = Monitor(env.server_pid, env.port)
    monitor.start()
    try:
        time.sleep(1.0)
        for label, round_cookie in (("anonymous", ""), ("signed in", cookie)):
            base_rss = monitor.samples[-1][1]
            since = time.monotonic()
            results, seconds, replies = attack(env, count, round_cookie, monitor)
            judge(report, label, env, monitor, base_rss, since, results, seconds, replies)
    finally:
        monitor.stop()
    return report
