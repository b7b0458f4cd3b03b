"""Helpers shared by the Python benchmarks: progress, machine facts, JSON and
medians; and, as a program, the wall time and load of each section of
`make bench`:

    python3 bench/benchutil.py start RESULTS_DIR
    python3 bench/benchutil.py section RESULTS_DIR NAME -- COMMAND [ARGS...]
    python3 bench/benchutil.py check RESULTS_DIR

`start` begins RESULTS_DIR/sections.json with the time and the load average;
`section` runs COMMAND, prints its wall time and records it there with its exit
status and the load before and after. A failed section does not stop the run:
its results file is missing or stale, and the report says so. `check`,
after the report, fails when a section did.
"""

import datetime
import json
import os
import platform
import subprocess
import sys
import time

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
    facts["dezovuvavu_commit"] = commit()
    return facts


def commit():
    """The short hash of the checkout the benchmarks run from, or None."""
    try:
        return subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                              cwd=os.path.dirname(os.path.abspath(__file__)), check=False).stdout.strip() or None
    except OSError:
        return None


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


def load_average():
    """The 1-minute load average, or None where the system does not say."""
    try:
        return os.getloadavg()[0]
    except OSError:
        return None


def _sections_path(results):
    return os.path.join(results, "sections.json")


def _start(results):
    write_json(_sections_path(results), {"started": datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S"),
                                         "load_start": load_average(), "sections": []})


def _section(results, name, command):
    path = _sections_path(results)
    if not os.path.exists(path):
        _start(results)
    load_before = load_average()
    started = time.perf_counter()
    status = subprocess.call(command)
    seconds = time.perf_counter() - started
    with open(path) as f:
        record = json.load(f)
    record["sections"] = [s for s in record["sections"] if s["name"] != name]
    record["sections"].append({"name": name, "seconds": seconds, "status": status, "load_before": load_before,
                               "load_after": load_average(), "commit": commit()})
    record["load_end"] = load_average()
    record["total_seconds"] = sum(s["seconds"] for s in record["sections"])
    write_json(path, record)
    failed = f", FAILED with exit status {status}" if status else ""
    progress(f"== {name}: {seconds:.0f} s wall{failed} (total so far {record['total_seconds'] / 60:.1f} min)")
    return 0


def main(argv):
    if len(argv) == 2 and argv[0] == "start":
        _start(argv[1])
        return 0
    if len(argv) >= 5 and argv[0] == "section" and argv[3] == "--":
        return _section(argv[1], argv[2], argv[4:])
    if len(argv) == 2 and argv[0] == "check":
        with open(_sections_path(argv[1])) as f:
            failed = [s["name"] for s in json.load(f)["sections"] if s["status"]]
        if failed:
            progress(f"failed sections: {', '.join(failed)}")
        return 1 if failed else 0
    progress(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
