"""Scenario 4 (on request): the database stops answering without closing its
connections, as a hung host or a lost network does: every process of the
cluster is stopped with SIGSTOP for a while, then continued. The kernel
still accepts connections and acknowledges data, so only the client's own
time limits can end a request. The goals are those of the restart."""

import os
import signal
import time

import client
import outage
from report import Report

FREEZE = 12.0  # longer than the 5 s connect limit, so a hang shows


def signal_all(pids, signum):
    for pid in pids:
        try:
            os.kill(pid, signum)
        except ProcessLookupError:
            pass


def run(env, quick):
    report = Report(f"4. database frozen (SIGSTOP) for {FREEZE:.0f} s under mixed load")
    cluster = env.cluster
    article, tag, article_id = outage.pick_pages(env)
    cookie = client.sign_in(env.port, env.admin_user, env.admin_password)
    requests = outage.mixed_requests(article, tag, article_id)
    outage.warm(env.port, cookie, requests)

    load = outage.Load(env.port, cookie, requests)
    load.start()
    time.sleep(outage.STEADY)
    pids = cluster.pids()
    frozen_at = time.monotonic()
    signal_all(pids, signal.SIGSTOP)
    try:
        time.sleep(FREEZE)
    finally:
        signal_all(pids, signal.SIGCONT)
    thawed_at = time.monotonic()
    time.sleep(outage.AFTER)
    load.stop()

    report.figure("requests made", f"{len(load.replies)} by {outage.WORKERS} clients, "
                  f"{len(load.probe.replies)} by the probe of the main page")
    outage.judge_fault(report, "frozen", load, frozen_at, thawed_at, (0, float("inf")))
    return report
