"""Helpers shared by the Python benchmarks: progress, machine facts, JSON and medians."""

import datetime
import json
import os
import platform
import subprocess
import sys

EPS = float.fromhex("0x1p-52")  # machine epsilon of float64


def progress(*items):
    """One line of progress on standard error, at once."""
    print(*items, file=sys.stderr, flush=True)


def machine_facts():
    """Machine, versions and date for the report."""
    facts = {"date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), "python": platform.python_version()}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    facts["cpu"] = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    facts["cores"] = os.cpu_count()
    try:
        with open("/proc/meminfo") as f:
            facts["memory_GiB"] = round(int(f.readline().split()[1]) / 2**20, 1)
    except OSError:
        pass
    facts["os"] = platform.platform()
    for module in ["numpy", "scipy", "matplotlib"]:
        try:
            facts[module] = __import__(module).__version__
        except ImportError:
            pass
    try:
        from importlib.metadata import version

        facts["dezovuvavu"] = version("dezovuvavu")
    except Exception:  # noqa: BLE001 - any failure just leaves it out
        pass
    try:
        facts["dezovuvavu_commit"] = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                                                    text=True, cwd=os.path.dirname(os.path.abspath(__file__)),
                                                    check=False).stdout.strip()
    except OSError:
        pass
    return facts


def write_json(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(data, f, indent=1, default=float)


def median(values):
    v = sorted(values)
    k = len(v)
    if k == 0:
        return float("nan")
    return v[k // 2] if k % 2 else 0.5 * (v[k // 2 - 1] + v[k // 2])
