"""Runs the soak scenarios against the server and the cluster that run.sh
set up, prints every scenario's figures and goals, and exits 1 when a goal
was missed.

Usage (from run.sh): soak.py [slow] [bodies] [outage] [crash] [cluster]"""

import importlib
import os
import sys
import time
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import proc  # noqa: E402


@dataclass
class Env:
    root: str
    work: str
    bin: str
    port: int
    server_pid: int
    db: str
    admin_user: str
    admin_password: str
    cluster: proc.Cluster


def env_from_environment():
    e = os.environ
    return Env(root=e["SOAK_ROOT"], work=e["SOAK_WORK"], bin=e["SOAK_BIN"],
               port=int(e["SOAK_PORT"]),
               server_pid=int(e["SOAK_SERVER_PID"]), db=e["SOAK_DB"],
               admin_user=e["SOAK_ADMIN_USER"], admin_password=e["SOAK_ADMIN_PASSWORD"],
               cluster=proc.Cluster(e["SOAK_CLUSTER"], e["SOAK_PG_BIN"]))


# Scenario name -> module with run(env, quick) -> Report.
SCENARIOS = {"slow": "slow", "outage": "outage", "crash": "crash", "freeze": "freeze",
             "bodies": "bodies", "cluster": "cluster"}
DEFAULT = ["slow", "bodies", "outage", "crash", "cluster"]


def main(names):
    unknown = [n for n in names if n not in SCENARIOS]
    if unknown:
        print(f"soak: unknown scenario {', '.join(unknown)} (known: {', '.join(SCENARIOS)})",
              file=sys.stderr)
        return 2
    env = env_from_environment()
    quick = bool(os.environ.get("SOAK_QUICK"))
    passed = True
    for name in names or DEFAULT:
        started = time.monotonic()
        report = importlib.import_module(SCENARIOS[name]).run(env, quick)
        report.goal("server still running, never restarted", proc.alive(env.server_pid),
                    f"pid {env.server_pid}")
        report.figure("scenario took", f"{time.monotonic() - started:.0f} s")
        report.print()
        passed = passed and report.passed
        if not proc.alive(env.server_pid):
            print("soak: the server died; the remaining scenarios are skipped", file=sys.stderr)
            return 1
    print("soak: every goal met" if passed else "soak: some goals were missed", flush=True)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
