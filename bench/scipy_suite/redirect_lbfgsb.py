"""pytest plugin: every 'L-BFGS-B' that reaches scipy.optimize.minimize goes to
dezovuvavu.scipy_lbfgsb instead, through SciPy's custom-method protocol
(nothing faked). Every module of scipy.optimize that holds minimize gets the
redirecting one, so basinhopping, dual_annealing and shgo use it too. With
REDIRECT_REPORT set, the outcome of every test and whether it reached the
redirect are written there as JSON."""
import sys

import scipy.optimize  # noqa: F401  (loads the submodules)
import dezovuvavu

# Which tests reached the redirect, and how they ended.
import json
import os

import pytest

_calls = {"count": 0}
_hits = {}
_outcomes = {}
_inner = scipy.optimize.minimize


def minimize(fun, x0, args=(), method=None, *rest, **kwargs):
    if isinstance(method, str) and method.lower() == "l-bfgs-b":
        _calls["count"] += 1
        method = dezovuvavu.scipy_lbfgsb
    return _inner(fun, x0, args, method, *rest, **kwargs)


for name, module in list(sys.modules.items()):
    if name.startswith("scipy.optimize") and getattr(module, "minimize", None) is _inner:
        module.minimize = minimize


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_call(item):
    before = _calls["count"]
    yield
    _hits[item.nodeid] = _calls["count"] - before


def pytest_runtest_logreport(report):
    if report.when == "call" or (report.when == "setup" and report.outcome != "passed"):
        message = ""
        if report.failed:
            message = str(report.longrepr.reprcrash.message) if hasattr(report.longrepr, "reprcrash") else ""
        _outcomes[report.nodeid] = (report.outcome, message[:300])


def pytest_sessionfinish(session):
    path = os.environ.get("REDIRECT_REPORT")
    if path:
        with open(path, "w") as f:
            json.dump({k: {"hits": _hits.get(k, 0), "outcome": v[0], "message": v[1]}
                       for k, v in _outcomes.items()}, f, indent=1)
