"""Figures and goals: what every scenario prints and how the run's verdict
is reached."""

import math
from dataclasses import dataclass


@dataclass
class Goal:
    text: str
    met: bool
    figure: str


class Report:
    def __init__(self, title):
        self.title = title
        self.lines = []
        self.goals = []

    def figure(self, name, value):
        self.lines.append(f"  {name:<46} {value}")

    def goal(self, text, met, figure):
        self.goals.append(Goal(text, bool(met), figure))

    def note(self, text):
        self.lines.append(f"  note: {text}")

    def print(self):
        print(f"\n== {self.title}", flush=True)
        for line in self.lines:
            print(line)
        for goal in self.goals:
            print(f"  [{'PASS' if goal.met else 'FAIL'}] {goal.text}: {goal.figure}")
        print(flush=True)

    @property
    def passed(self):
        return all(goal.met for goal in self.goals)


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    rank = max(0, math.ceil(p / 100.0 * len(ordered)) - 1)
    return ordered[rank]


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def latency_line(values):
    if not values:
        return "no samples"
    return (f"n={len(values)} p50={ms(percentile(values, 50))} p99={ms(percentile(values, 99))} "
            f"max={ms(max(values))}")


def mib(kib):
    return f"{kib / 1024:.1f} MiB"
