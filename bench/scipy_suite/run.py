"""SciPy's own tests that reach L-BFGS-B, run with L-BFGS-B redirected to
dezovuvavu.scipy_lbfgsb; prints how many reached it, how many pass, and every
failure with its message.

    python bench/scipy_suite/run.py
"""

import json
import os
import subprocess
import sys
import tempfile

import scipy

FILES = ["test_optimize.py", "test__basinhopping.py", "test__dual_annealing.py", "test__shgo.py",
         "test_lbfgsb_hessinv.py"]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    tests = os.path.join(os.path.dirname(scipy.__file__), "optimize", "tests")
    with tempfile.TemporaryDirectory() as scratch:
        report = os.path.join(scratch, "report.json")
        env = dict(os.environ, PYTHONPATH=here, REDIRECT_REPORT=report, OPENBLAS_NUM_THREADS="1")
        subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "redirect_lbfgsb", "-p", "no:cacheprovider"]
                       + [os.path.join(tests, f) for f in FILES], env=env, cwd=scratch, stdout=subprocess.DEVNULL)
        with open(report) as f:
            outcomes = json.load(f)
    reached = {k: v for k, v in outcomes.items() if v["hits"] > 0}
    passed = sum(v["outcome"] == "passed" for v in reached.values())
    print(f"SciPy {scipy.__version__}: {len(reached)} tests reach L-BFGS-B; {passed} pass with scipy_lbfgsb")
    for name, v in sorted(reached.items()):
        if v["outcome"] != "passed":
            print(f"  {v['outcome']}: {name.split('::', 1)[1]}: {v['message'][:200]!r}")


if __name__ == "__main__":
    main()
