"""Helpers shared by the Python benchmarks: quiet solves, progress, machine facts."""

import datetime
import json
import os
import platform
import subprocess
import sys

EPS = float.fromhex("0x1p-52")  # machine epsilon of float64


class QuietOutput:
    """Sends file descriptors 1 and 2 to a log file for the life of the process.

    The solvers print notes of their own (for example on skipped updates); they
    go to the log, while `progress` writes to the terminal's standard error.
    """

    def __init__(self, log_path):
        os.makedirs(os.path.dirname(log_path), exist_ok=True)
        sys.stdout.flush()
        sys.stderr.flush()
        self._terminal = os.fdopen(os.dup(2), "w", buffering=1)
        log = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.dup2(log, 1)
        os.dup2(log, 2)
        os.close(log)

    def progress(self, *items):
        print(*items, file=self._terminal, flush=True)


def flush_c_stdio():
    """Flushes the C library's stdout buffer, where the solvers' printf and
    std::cout output waits while file descriptor 1 is not a terminal."""
    import ctypes

    ctypes.CDLL(None).fflush(None)


def console_output_of(run):
    """Runs run() with file descriptor 1 sent to a temporary file and returns
    what was written there: the solvers' own messages, which go to the C
    library's stdout and cannot be captured from Python alone."""
    import tempfile

    with tempfile.TemporaryFile(mode="w+") as trace:
        sys.stdout.flush()
        flush_c_stdio()
        saved = os.dup(1)
        os.dup2(trace.fileno(), 1)
        try:
            run()
        finally:
            sys.stdout.flush()
            flush_c_stdio()
            os.dup2(saved, 1)
            os.close(saved)
        trace.seek(0)
        return trace.read()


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
