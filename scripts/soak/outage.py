"""Scenario 2: the database goes away under a mixed load of public and
administration requests, twice: `pg_ctl restart -m immediate`, then an
immediate stop held for a few seconds before the start. Cached pages must
keep coming, database-backed requests must fail fast with the
internal-error page, and the server must serve normally again soon after
the database is back, without a restart of its own."""

import threading
import time

import client
from report import Report, latency_line, ms, percentile

WORKERS = 8
STEADY = 3.0  # seconds of load before each fault
AFTER = 10.0  # seconds of load after the database is back
HOLD = 5.0  # how long the database stays down in the second fault
FAIL_FAST = 6.0  # a refused or failed connect ends within 5 s (libpq connect_timeout)
RECOVERY = 5.0


class Load:
    """Worker threads cycling through `requests` ((kind, path, normal status))
    until stopped, every reply kept; and a probe of the cached main page
    every 50 ms that no stuck request can hold up on the client side."""

    def __init__(self, port, cookie, requests):
        self.client = client.Client(port, cookie=cookie, timeout=20.0)
        self.requests = requests
        self.stop_event = threading.Event()
        self.lock = threading.Lock()
        self.replies = []
        self.probe = client.Probe(port)
        self.threads = [threading.Thread(target=self._work, args=(i,), daemon=True)
                        for i in range(WORKERS)]

    def _work(self, offset):
        i = offset
        while not self.stop_event.is_set():
            kind, path, normal = self.requests[i % len(self.requests)]
            reply = self.client.get(path, kind=kind)
            reply.normal = reply.status == normal
            with self.lock:
                self.replies.append(reply)
            i += 1
            time.sleep(0.01)

    def start(self):
        self.probe.start()
        for t in self.threads:
            t.start()

    def stop(self):
        self.stop_event.set()
        for t in self.threads:
            t.join(30)
        self.probe.stop()


def pick_pages(env):
    """A published article, a tag that one uses, and an article id."""
    rows = env.cluster.psql(
        "SELECT a.url, t.url, a.id FROM article a JOIN article_tag at ON at.article_id = a.id "
        "JOIN tag t ON t.id = at.tag_id WHERE a.is_active ORDER BY a.id LIMIT 1", env.db)
    article, tag, article_id = rows.strip().split("|")
    return article, tag, int(article_id)


def judge_fault(report, name, load, fault_at, back_at, window):
    """Figures and goals of one fault: the outage lasts from `fault_at` to
    `back_at` (the database accepts connections again); `window` (from, to)
    holds the replies that belong to this fault."""
    replies = [r for r in load.replies if window[0] <= r.started < window[1]]
    # The probe's main page and the workers' cached pages while the
    # database was away.
    cached = [r for r in load.probe.replies + replies
              if fault_at <= r.started <= back_at and r.kind in ("probe", "cached")]
    cached_latencies = [r.seconds for r in cached]
    # Database-backed requests that were in flight at some moment of the outage.
    db_during = [r for r in replies
                 if r.kind != "cached" and r.started <= back_at and r.ended >= fault_at]
    db_failed = [r for r in db_during if not r.normal]
    wrong = [r for r in db_failed if not r.internal_error_page]
    slowest = max((r.seconds for r in db_during), default=0.0)
    # Recovery: from the database's return to the first normal answer of a
    # request begun after the last failure.
    after = [r for r in replies if r.kind != "cached" and r.started > back_at]
    late_failures = [r for r in after if not r.normal]
    cut = max((r.ended for r in late_failures), default=back_at)
    first_normal = min((r.ended for r in after if r.normal and r.started >= cut), default=None)
    recovery = None if first_normal is None else first_normal - back_at

    report.figure(f"{name}: database down for", f"{back_at - fault_at:.2f} s")
    report.figure(f"{name}: max latency in the outage",
                  f"cached {ms(max(cached_latencies, default=0))}, database-backed {ms(slowest)}")
    report.figure(f"{name}: time to recovery", "never" if recovery is None else
                  f"{recovery:.2f} s after the database was back")
    report.figure(f"{name}: cached pages in the outage", latency_line(cached_latencies))
    report.figure(f"{name}: database-backed in the outage",
                  f"{latency_line([r.seconds for r in db_during])}, {len(db_failed)} failed")
    report.figure(f"{name}: failures after the database was back",
                  f"{len(late_failures)}, the last ending {cut - back_at:.2f} s after")

    bad_cached = [r for r in cached if r.status != 200]
    p99 = percentile(cached_latencies, 99)
    report.goal(f"{name}: cached pages served throughout, p99 < 1 s",
                cached and not bad_cached and p99 < 1.0,
                f"{len(bad_cached)} failed of {len(cached)}, p99 {ms(p99)}, "
                f"max {ms(max(cached_latencies, default=0))}")
    report.goal(f"{name}: failing requests end fast with the internal-error page",
                not wrong and slowest < FAIL_FAST,
                f"{len(db_failed) - len(wrong)}/{len(db_failed)} internal-error pages, "
                f"slowest {ms(slowest)}" + (f"; first other: status {wrong[0].status} "
                                            f"{wrong[0].error}" if wrong else ""))
    report.goal(f"{name}: normal service within {RECOVERY:.0f} s of the database's return",
                recovery is not None and recovery < RECOVERY,
                "never" if recovery is None else f"{recovery:.2f} s")


def mixed_requests(article, tag, article_id):
    """(kind, path, normal status): pages the cache holds, public pages that
    read the database on every request, and administration pages."""
    return [
        ("cached", "/", 200),
        ("db-admin", "/admin", 200),
        ("cached", f"/article/{article}", 200),
        ("db-public", "/article/soak-no-such-article", 404),
        ("cached", f"/tag/{tag}", 200),
        ("db-admin", "/admin/tag", 200),
        ("db-admin", f"/admin/article/edit/{article_id}", 200),
    ]


def warm(port, cookie, requests):
    """Fills the cache; every page must answer normally before a fault."""
    first = client.Client(port, cookie=cookie, timeout=10.0)
    for _, path, normal in requests:
        reply = first.get(path)
        if reply.status != normal:
            raise RuntimeError(f"GET {path} answered {reply.status} before any fault")


def run(env, quick):
    report = Report("2. database restart under mixed public and admin load")
    cluster = env.cluster
    article, tag, article_id = pick_pages(env)
    cookie = client.sign_in(env.port, env.admin_user, env.admin_password)
    requests = mixed_requests(article, tag, article_id)
    warm(env.port, cookie, requests)
    hold = HOLD if not quick else HOLD / 2

    load = Load(env.port, cookie, requests)
    load.start()
    time.sleep(STEADY)
    restart_at = time.monotonic()
    cluster.restart_immediate()
    restart_back = time.monotonic()
    time.sleep(AFTER)

    stop_at = time.monotonic()
    cluster.stop_immediate()
    time.sleep(hold)
    cluster.start()
    stop_back = time.monotonic()
    time.sleep(AFTER)
    load.stop()

    replies = load.replies
    report.figure("requests made", f"{len(replies)} by {WORKERS} clients "
                  f"({sum(r.kind == 'cached' for r in replies)} of cached pages), "
                  f"{len(load.probe.replies)} by the probe of the main page")
    judge_fault(report, "restart -m immediate", load, restart_at, restart_back,
                (0, stop_at))
    judge_fault(report, f"stop -m immediate, start after {hold:g} s", load, stop_at, stop_back,
                (stop_at - STEADY, float("inf")))
    return report
