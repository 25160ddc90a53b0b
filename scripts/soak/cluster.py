"""Scenario 6: three instances on loopback ports over the one database, behind
an nginx upstream, under a mixed load of page reads and article writes
through nginx. An edit through one instance must reach the others' caches
within a second; after kill -9 of one instance nginx must pass over it with
no failed read and no answered write lost; a rolling restart of all three
(a new process on the port first where the server allows it, then SIGTERM
to the old one) must fail no request at all."""

import os
import signal
import socket
import subprocess
import threading
import time

import client
from report import Report, latency_line, ms

READERS = 6
WRITERS = 2
STEADY = 3.0  # seconds of load before and after each fault
PROPAGATION = 1.0  # an edit reaches every other instance within this
# The block of docs/deploy.md: its ports, and how long nginx leaves alone an
# instance that failed once. A rolling restart waits that out before the next
# instance goes, so that two are never left out at once.
DOCUMENTED_PORTS = (8081, 8082, 8083)
FAIL_TIMEOUT = 2
PREFIX = "soak-cluster-"


def write_settings(env):
    """The soak's settings file with what the instances change: a cache that
    never expires within the run, so that only the cluster's notices change
    what an instance serves, and a port that a new process may share with
    the old one (a server that lacks REUSE_PORT passes over the key)."""
    with open(os.path.join(env.work, "site", ".env")) as f:
        settings = f.read()
    path = os.path.join(env.work, "cluster.env")
    with open(path, "w") as f:
        f.write(settings.rstrip("\n") + "\nCACHE_DEFAULT_EXPIRATION=1h\nREUSE_PORT=true\n")
    os.chmod(path, 0o600)
    return path


class Instance:
    """One server process of the site folder on a port of its own."""

    def __init__(self, env, index, port, settings):
        self.env, self.index, self.port, self.settings = env, index, port, settings
        self.process = None
        self.generation = 0

    def start(self):
        """A new process on the port; returns it once it listens, or None when
        it ended first (the port is taken)."""
        self.generation += 1
        log = open(os.path.join(self.env.work, f"cluster-{self.index}.{self.generation}.log"), "w")
        environment = dict(os.environ, APP_PORT=str(self.port))
        started = subprocess.Popen([os.path.join(self.env.bin, "velmora"), "-config", self.settings],
                                   cwd=os.path.join(self.env.work, "site", "cmd", "app"),
                                   env=environment, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        limit = time.monotonic() + 15
        while time.monotonic() < limit:
            if started.poll() is not None:
                return None
            if self._listens(started.pid):
                return started
            time.sleep(0.05)
        started.kill()
        started.wait()
        return None

    def _listens(self, pid):
        """Whether the process `pid` holds a listening socket on the port (ss
        asks the kernel for the listeners alone, however many connections
        linger in TIME_WAIT)."""
        listed = subprocess.run(["ss", "-Hltnp", f"sport = :{self.port}"],
                                capture_output=True, text=True).stdout
        return f"pid={pid}," in listed

    def stop(self, sig=signal.SIGTERM, seconds=20.0):
        """Signals the process and waits for it; kills it after `seconds`.
        Returns the exit status."""
        if self.process is None:
            return None
        old, self.process = self.process, None
        old.send_signal(sig)
        try:
            return old.wait(seconds)
        except subprocess.TimeoutExpired:
            old.kill()
            return old.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def deploy_block(root):
    """The upstream and server block of docs/deploy.md for several instances."""
    with open(os.path.join(root, "docs", "deploy.md")) as f:
        text = f.read()
    return text.split("```nginx cluster\n", 1)[1].split("```\n", 1)[0]


def write_nginx_conf(env, port, upstreams):
    """nginx with the block of docs/deploy.md: it balances over `upstreams`
    and passes over one that refuses, resets or times out, for requests that
    may be repeated. Each request opens its own upstream connection, so a
    write is never sent on a kept-alive one that the instance is closing."""
    block = deploy_block(env.root)
    for documented, actual in zip(DOCUMENTED_PORTS, upstreams):
        block = block.replace(f"127.0.0.1:{documented}", f"127.0.0.1:{actual}")
    block = block.replace("listen 80;", f"listen 127.0.0.1:{port};")
    work = env.work
    user_line = "user root;" if os.getuid() == 0 else ""
    conf = f"""{user_line}
worker_processes 2;
daemon off;
pid {work}/nginx-cluster.pid;
error_log {work}/nginx-cluster-error.log warn;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  client_body_temp_path {work}/nginx-tmp-body;
  proxy_temp_path {work}/nginx-tmp-proxy;
  fastcgi_temp_path {work}/nginx-tmp-fastcgi;
  uwsgi_temp_path {work}/nginx-tmp-uwsgi;
  scgi_temp_path {work}/nginx-tmp-scgi;
{block}
}}
"""
    path = os.path.join(work, "nginx-cluster.conf")
    with open(path, "w") as f:
        f.write(conf)
    return path


def article_form(url, title):
    return [("title", title), ("image", "/images/soak.svg"), ("url", url),
            ("text", f"<p>{title}</p>"), ("preview_text", title), ("meta_keywords", "soak"),
            ("meta_description", title), ("is_active", "true"), ("publish_time", "2024-05-01")]


class Load:
    """Readers of the main page and one article, and writers adding articles,
    all through nginx, every reply kept with the phase it began in."""

    def __init__(self, port, cookie, article_path, run_tag):
        self.readers = client.Client(port, timeout=30.0)
        self.writers = client.Client(port, cookie=cookie, timeout=30.0)
        self.paths = ["/", article_path]
        self.run_tag = run_tag
        self.phase = "steady"
        self.stop_event = threading.Event()
        self.lock = threading.Lock()
        self.reads, self.writes = [], []
        self.threads = ([threading.Thread(target=self._read, args=(i,), daemon=True)
                         for i in range(READERS)] +
                        [threading.Thread(target=self._write, args=(i,), daemon=True)
                         for i in range(WRITERS)])

    def _read(self, offset):
        i = offset
        while not self.stop_event.is_set():
            phase = self.phase
            reply = self.readers.get(self.paths[i % len(self.paths)], kind=phase)
            reply.normal = reply.status == 200
            with self.lock:
                self.reads.append(reply)
            i += 1

    def _write(self, index):
        n = 0
        while not self.stop_event.is_set():
            phase = self.phase
            url = f"{PREFIX}{self.run_tag}-w{index}-{n}"
            reply = self.writers.post("/admin/article/add", article_form(url, url), kind=phase)
            reply.normal = reply.status == 302 and reply.location == "/admin"
            with self.lock:
                self.writes.append((url, reply))
            n += 1
            time.sleep(0.05)

    def start(self):
        for t in self.threads:
            t.start()

    def stop(self):
        self.stop_event.set()
        for t in self.threads:
            t.join(60)
        return [t for t in self.threads if t.is_alive()]

    def of(self, phase):
        with self.lock:
            return ([r for r in self.reads if r.kind == phase],
                    [r for _, r in self.writes if r.kind == phase])


def shows(port, path, text):
    reply = client.Client(port, timeout=5.0).get(path)
    return reply.status == 200 and text in reply.body


def propagation(env, instances, cookie, article_id, article_path, version):
    """Edits the article through the first instance and returns how long each
    other instance took to show the new title (None: not within the bound)."""
    title = f"{PREFIX}edited-{version}"
    reply = client.Client(instances[0].port, cookie=cookie).post(
        f"/admin/article/edit/{article_id}", article_form(article_path.rsplit("/", 1)[1], title))
    if reply.status != 302:
        return [None] * (len(instances) - 1)
    edited = time.monotonic()
    took = {}
    while len(took) < len(instances) - 1 and time.monotonic() - edited < PROPAGATION:
        for inst in instances[1:]:
            if inst.index not in took and shows(inst.port, article_path, title):
                took[inst.index] = time.monotonic() - edited
        time.sleep(0.005)
    return [took.get(inst.index) for inst in instances[1:]]


def failures(replies):
    return [r for r in replies if not r.normal]


def failure_line(replies):
    bad = failures(replies)
    statuses = {}
    for r in bad:
        key = r.status or r.error.split(":", 1)[0]
        statuses[key] = statuses.get(key, 0) + 1
    detail = ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items(), key=str))
    return f"{len(bad)} of {len(replies)}" + (f" ({detail})" if detail else "")


def rolling_restart(instances):
    """Restarts every instance in turn: a new process on the same port first,
    then SIGTERM to the old one; where the new process cannot take the port,
    the old one stops first. Returns (overlapped restarts, exit statuses,
    one line of timings per restart)."""
    overlapped, statuses, timings = 0, [], []
    for inst in instances:
        old = inst.process
        started = time.monotonic()
        fresh = inst.start()
        tried = time.monotonic()
        if fresh is not None:
            overlapped += 1
            inst.process = old
            statuses.append(inst.stop())
            inst.process = fresh
            stopped = time.monotonic()
            timings.append(f"new listening {tried - started:.2f} s, old stopped "
                           f"{stopped - tried:.2f} s")
        else:
            statuses.append(inst.stop())
            stopped = time.monotonic()
            inst.process = inst.start()
            timings.append(f"new refused the port {tried - started:.2f} s, old stopped "
                           f"{stopped - tried:.2f} s, new listening {time.monotonic() - stopped:.2f} s")
        client.wait_for(inst.port, "/", seconds=10)
        time.sleep(FAIL_TIMEOUT + 0.5)
    return overlapped, statuses, timings


def stored_urls(env, run_tag):
    rows = env.cluster.psql(f"SELECT url FROM article WHERE url LIKE '{PREFIX}{run_tag}-%'",
                            env.db)
    return set(rows.split())


def run(env, quick):
    report = Report("6. three instances behind nginx: cache notices, kill -9, rolling restart")
    steady = STEADY if not quick else 1.5
    ports = [free_port() for _ in range(3)]
    settings = write_settings(env)
    instances = [Instance(env, i + 1, p, settings) for i, p in enumerate(ports)]
    nginx = None
    try:
        for inst in instances:
            inst.process = inst.start()
            if inst.process is None:
                report.goal("three instances start", False, f"instance {inst.index} did not")
                return report
        nginx_port = free_port()
        conf = write_nginx_conf(env, nginx_port, ports)
        nginx = subprocess.Popen(["nginx", "-p", env.work, "-c", conf],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if f"fail_timeout={FAIL_TIMEOUT}s" not in deploy_block(env.root):
            report.note(f"docs/deploy.md no longer says fail_timeout={FAIL_TIMEOUT}s")
        if not client.wait_for(nginx_port, "/", seconds=10):
            report.goal("nginx answers", False, "no answer on its port")
            return report

        article_url, article_id = env.cluster.psql(
            "SELECT url, id FROM article WHERE is_active ORDER BY id LIMIT 1",
            env.db).strip().split("|")
        article_path = f"/article/{article_url}"
        cookie = client.sign_in(nginx_port, env.admin_user, env.admin_password)
        for inst in instances:  # every instance has the page cached
            shows(inst.port, article_path, "")
        before = propagation(env, instances, cookie, article_id, article_path, 1)

        run_tag = f"{int(time.time())}"
        load = Load(nginx_port, cookie, article_path, run_tag)
        load.start()
        time.sleep(steady)

        load.phase = "kill"
        killed = instances[1]
        killed_status = killed.stop(signal.SIGKILL)
        time.sleep(steady)
        killed.process = killed.start()

        load.phase = "between"
        time.sleep(steady)
        load.phase = "rolling"
        rolling_started = time.monotonic()
        overlapped, exit_statuses, timings = rolling_restart(instances)
        rolling_took = time.monotonic() - rolling_started
        time.sleep(steady)
        load.phase = "after"
        time.sleep(1.0)
        stuck = load.stop()

        after = propagation(env, instances, cookie, article_id, article_path, 2)
        stored = stored_urls(env, run_tag)
        answered = [url for url, r in load.writes if r.normal]
        lost = [url for url in answered if url not in stored]

        for phase, name in (("steady", "before the faults"), ("kill", "after kill -9 of one"),
                            ("between", "with the killed one back"),
                            ("rolling", "during the rolling restart"),
                            ("after", "after the rolling restart")):
            reads, writes = load.of(phase)
            report.figure(f"reads {name}", f"{failure_line(reads)} failed; "
                          f"{latency_line([r.seconds for r in reads])}")
            report.figure(f"writes {name}", f"{failure_line(writes)} failed")
        report.figure("edit reached the other instances (before / after)",
                      f"{[ms(t) if t is not None else 'never' for t in before]} / "
                      f"{[ms(t) if t is not None else 'never' for t in after]}")
        report.figure("killed instance's status", killed_status)
        report.figure("rolling restart", f"{rolling_took:.1f} s, {overlapped} of 3 with the new "
                      f"process listening before the old one stopped; exit statuses "
                      f"{exit_statuses}")
        for i, line in enumerate(timings, 1):
            report.figure(f"restart of instance {i}", line)
        report.figure("answered writes / stored", f"{len(answered)} / {len(stored)}")

        kill_reads, _ = load.of("kill")
        rolling_reads, rolling_writes = load.of("rolling")
        report.goal("setup: no request hung", not stuck, f"{len(stuck)} threads stuck")
        report.goal("an edit reaches both other instances within 1 s, before and after",
                    all(t is not None for t in before + after),
                    f"{len([t for t in before + after if t is not None])} of 4")
        report.goal("nginx passes over the killed instance: no read fails",
                    not failures(kill_reads), failure_line(kill_reads))
        report.goal("no answered write is lost", not lost,
                    f"{len(lost)} of {len(answered)} lost")
        report.goal("rolling restart of all three: no request fails",
                    not failures(rolling_reads) and not failures(rolling_writes),
                    f"reads {failure_line(rolling_reads)}, writes {failure_line(rolling_writes)}")
        report.goal("every old process ended by SIGTERM exited 0",
                    all(s == 0 for s in exit_statuses), f"{exit_statuses}")
        return report
    finally:
        if nginx is not None:
            nginx.terminate()
            nginx.wait(10)
        for inst in instances:
            inst.stop()

