"""The processes under test: the server's figures from /proc, and the private
PostgreSQL cluster, driven as its owner (the postgres user when we are root)."""

import os
import re
import signal
import subprocess
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def held_connections(port):
    """Client ports of the connections whose server end on `port` still has
    a descriptor in some process (a socket inode), the listener left out.
    Sockets waiting in the accept queue and those the server has closed
    (still flushing, FIN_WAIT, TIME_WAIT) have none."""
    held = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as lines:
                next(lines)
                for line in lines:
                    fields = line.split()
                    local_port = int(fields[1].rsplit(":", 1)[1], 16)
                    if local_port != port or fields[3] == "0A" or fields[9] == "0":
                        continue
                    held.add(int(fields[2].rsplit(":", 1)[1], 16))
        except FileNotFoundError:
            pass
    return held


def framework_limits(root):
    """The web framework's connection deadlines in seconds, as common/web/app.h
    sets them: {"header_timeout": 10.0, ...}."""
    limits = {}
    with open(os.path.join(root, "common", "web", "app.h")) as header:
        for name, unit, amount in re.findall(
                r"(\w+_timeout)\{std::chrono::(seconds|milliseconds)\((\d+)\)\}", header.read()):
            limits[name] = int(amount) / (1000.0 if unit == "milliseconds" else 1.0)
    return limits


class Cluster:
    """The private cluster that scripts/pg-cluster.sh laid out in `folder`."""

    def __init__(self, folder, pg_bin):
        self.folder = folder
        self.data = os.path.realpath(os.path.join(folder, "data"))
        self.sock = os.path.join(folder, "sock")
        self.log = os.path.join(folder, "server.log")
        self.pg_bin = pg_bin

    @property
    def port(self):
        with open(os.path.join(self.folder, "port")) as f:
            return int(f.read().strip())

    def _as_owner(self, args, timeout=90):
        if os.getuid() == 0:
            args = ["runuser", "-u", "postgres", "--"] + args
        return subprocess.run(args, cwd="/", capture_output=True, text=True, timeout=timeout)

    def pg_ctl(self, *args, timeout=90):
        done = self._as_owner([f"{self.pg_bin}/pg_ctl", "-D", self.data] + list(args), timeout)
        if done.returncode != 0:
            raise RuntimeError(f"pg_ctl {' '.join(args)}: {done.stderr.strip()}")
        return done

    def start(self):
        self.pg_ctl("-l", self.log, "-w", "-t", "60", "start")

    def restart_immediate(self):
        self.pg_ctl("-m", "immediate", "-l", self.log, "-w", "-t", "60", "restart")

    def stop_immediate(self):
        self.pg_ctl("-m", "immediate", "-w", "-t", "60", "stop")

    def psql(self, sql, db, timeout=30):
        done = self._as_owner(
            [f"{self.pg_bin}/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", self.sock,
             "-p", str(self.port), "-U", "postgres", "-d", db, "-c", sql], timeout)
        if done.returncode != 0:
            raise RuntimeError(f"psql: {done.stderr.strip()}")
        return done.stdout

    def postmaster_pid(self):
        with open(os.path.join(self.data, "postmaster.pid")) as f:
            return int(f.readline().strip())

    def pids(self):
        """Every process working in the data folder, orphaned backends too."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{entry}/cwd") == self.data:
                    found.append(int(entry))
            except OSError:
                pass
        return found

    def kill_postmaster(self):
        """SIGKILL to the postmaster alone; returns its pid."""
        pid = self.postmaster_pid()
        os.kill(pid, signal.SIGKILL)
        return pid

    def wait_all_gone(self, postmaster, seconds=30.0):
        """Waits for the orphaned backends of a killed postmaster to notice
        and exit (a new postmaster refuses to start while they hold the
        shared memory) and for the postmaster itself to be reaped; kills
        stragglers at the end. Returns the time waited."""
        started = time.monotonic()
        while time.monotonic() - started < seconds:
            if not self.pids() and not os.path.exists(f"/proc/{postmaster}"):
                return time.monotonic() - started
            time.sleep(0.05)
        for pid in self.pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if zombie(postmaster):
            # Its parent has not reaped it yet; the lock files name a pid that
            # still answers kill(pid, 0), which a new postmaster takes for a
            # live one. Nothing of the old server runs any more.
            for lock in (os.path.join(self.data, "postmaster.pid"),
                         os.path.join(self.sock, f".s.PGSQL.{self.port}.lock")):
                try:
                    os.remove(lock)
                except FileNotFoundError:
                    pass
        time.sleep(0.2)
        return time.monotonic() - started


def zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return False
