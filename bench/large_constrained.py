"""Large constrained problems with banded constraints and a known global minimum.

Both minimise the separable f(x) = sum_i 1/2 (x_i - a_i)^2 + 1/4 x_i^4:

chain   n - 1 equalities c_i(x) = x_i^2 + x_(i+1) = b_i, each coupling a
        variable to the next; no bounds.
ring    n inequalities c_i(x) = x_i x_((i+1) mod n) >= l_i around a closed
        ring, about half of them active at the solution, and bounds
        lb <= x <= 2 with every tenth lower bound active.

The data come from a chosen KKT point (x*, y*, z*): the constraint bounds from
c(x*) (l_i = c_i(x*) where y*_i > 0, l_i = c_i(x*) / 2 elsewhere), and a from
stationarity, grad f(x*) = J(x*)^T y* + z*. The multipliers are kept small
enough that the Lagrangian

    L(x) = f(x) - y*^T (c(x) - cl) - z*^T (x - lb)

is strictly convex in x everywhere: its Hessian is diag(1 + 3 x^2) minus
diag(2 y*) for the chain (|y*| <= 1/4, so >= 1/2 I) and minus the symmetric
matrix with y*_i at (i, i+1) for the ring (0 <= y* <= 0.4, norm <= 0.8, so
>= 0.2 I). L has zero gradient at x*, so L(x) >= L(x*) = f(x*) for all x; for
a feasible x the terms subtracted from f are >= 0 (equalities hold, y*, z* >= 0
on inequalities and bounds), so f(x) >= L(x) >= f(x*): f* = f(x*) is the
global minimum, known to rounding.

J is sparse (2 entries per row): J^T v costs O(n), and so does the sparse
Jacobian; a solver that takes only dense constraint gradients gets the m x n
matrix.

    python3 bench/large_constrained.py SOLVER PROBLEM N SECONDS PROGRESS_FILE

runs one solver (ours, ours-plain, IPOPT, AUGLAG) on PROBLEM (chain, ring) and
appends "seconds fevals f violation" to PROGRESS_FILE at every constraint
evaluation (f and the violation at that point, not counted as evaluations),
then "DONE key=value ...". The caller stops it at the deadline.
"""

import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kkt_objective import QuarticObjective  # noqa: E402


class Problem(QuarticObjective):
    """The shared parts: the violation and the data from (x*, y*, z*), which set a."""

    def _set_objective(self, xstar, ystar, zstar):
        self.a = xstar + xstar**3 - self.cjprod(xstar, ystar) - zstar
        self.xstar, self.ystar, self.zstar = xstar, ystar, zstar
        self.fstar = self.f(xstar)

    @property
    def m(self):
        return self.cl.size

    def violation(self, x, c=None):
        c = self.c(x) if c is None else c
        return float(max(0.0, np.max(self.cl - c), np.max(c - self.cu), np.max(self.lb - x),
                         np.max(x - self.ub)))

    def dense_jacobian(self, x, out):
        """J(x) written into the m x n array out (every other entry zeroed)."""
        rows, cols = self.structure
        out[...] = 0.0
        out[rows, cols] = self.jacobian_values(x)


class Chain(Problem):
    name = "chain"

    def __init__(self, n, seed=2):
        rng = np.random.default_rng(seed)
        self.n = n
        i = np.arange(n - 1)
        self.structure = (np.concatenate([i, i]), np.concatenate([i, i + 1]))
        xstar = rng.uniform(-0.25, 0.25, n)
        self.cl = self.c(xstar)
        self.cu = self.cl.copy()
        self.lb = np.full(n, -np.inf)
        self.ub = np.full(n, np.inf)
        self._set_objective(xstar, rng.uniform(-0.25, 0.25, n - 1), np.zeros(n))
        self.x0 = np.ones(n)

    def c(self, x):
        return x[:-1] ** 2 + x[1:]

    def cjprod(self, x, v):
        out = np.zeros(self.n)
        out[:-1] = 2.0 * x[:-1] * v
        out[1:] += v
        return out

    def jacobian_values(self, x):
        return np.concatenate([2.0 * x[:-1], np.ones(self.n - 1)])


class Ring(Problem):
    name = "ring"

    def __init__(self, n, seed=3):
        rng = np.random.default_rng(seed)
        self.n = n
        i = np.arange(n)
        self.structure = (np.concatenate([i, i]), np.concatenate([i, (i + 1) % n]))
        xstar = rng.uniform(0.5, 1.5, n)
        active = rng.random(n) < 0.5
        ystar = np.where(active, rng.uniform(0.1, 0.4, n), 0.0)
        cstar = self.c(xstar)
        self.cl = np.where(active, cstar, 0.5 * cstar)
        self.cu = np.full(n, np.inf)
        at_bound = i % 10 == 0
        self.lb = np.where(at_bound, xstar, 0.0)
        self.ub = np.full(n, 2.0)
        self._set_objective(xstar, ystar, np.where(at_bound, rng.uniform(0.1, 0.5, n), 0.0))
        # Below the active products: most of the active constraints are violated at the start.
        self.x0 = np.maximum(self.lb, 0.7)

    def c(self, x):
        return x * np.roll(x, -1)

    def cjprod(self, x, v):
        return v * np.roll(x, -1) + np.roll(v * x, 1)

    def jacobian_values(self, x):
        return np.concatenate([np.roll(x, -1), x])


PROBLEMS = {"chain": Chain, "ring": Ring}

# The same stopping tolerances as on the Hock–Schittkowski problems.
OURS = {"gtol": 1e-8, "ctol": 1e-8, "maxiter": 50}
IPOPT = {"hessian_approximation": "limited-memory", "tol": 1e-10, "max_iter": 3000}
AUGLAG = {"ftol_rel": 1e-12, "xtol_rel": 1e-10, "constraint_tol": 1e-8, "maxeval": 20000}


class Recorder:
    """Counts evaluations and writes a progress line at every constraint evaluation."""

    def __init__(self, problem, path):
        self.p = problem
        self.out = open(path, "a", buffering=1)
        self.f = self.c = self.j = 0
        self.start = time.perf_counter()

    def record(self, x, c):
        self.out.write(f"{time.perf_counter() - self.start:.6f} {self.f} {self.p.f(x):.17g} "
                       f"{self.p.violation(x, c):.6e}\n")

    def fg(self, x):
        self.f += 1
        return self.p.fg(x)

    def cons(self, x):
        self.c += 1
        values = self.p.c(x)
        self.record(x, values)
        return values

    def done(self, x, **facts):
        text = " ".join(f"{k}={str(v).replace(' ', '_')}" for k, v in facts.items())
        self.out.write(f"{time.perf_counter() - self.start:.6f} {self.f} {self.p.f(x):.17g} "
                       f"{self.p.violation(x):.6e}\n")
        self.out.write(f"DONE fevals={self.f} cevals={self.c} jevals={self.j} f={self.p.f(x):.17g} "
                       f"violation={self.p.violation(x):.6e} {text}\n")


def run_ours(problem, k, safeguards):
    import dezovuvavu

    def cjprod(x, v):
        k.j += 1
        return problem.cjprod(x, v)

    constraint = {"fun": k.cons, "jtvp": cjprod, "lb": problem.cl, "ub": problem.cu}
    result = dezovuvavu.minimize(k.fg, problem.x0, jac=True, bounds=(problem.lb, problem.ub),
                                 constraints=constraint, options=dict(OURS, safeguards=safeguards))
    k.done(result.x, status=result.status, outer=result.nit, inner=result.ninner, message=result.message)


class LastPoint:
    """fg at the last point asked: IPOPT asks for the value and the gradient
    separately, and one evaluation of fg (counted once) answers both, as
    SciPy's methods do with jac=True."""

    def __init__(self, fg):
        self.fg = fg
        self.x = None

    def __call__(self, x):
        if self.x is None or not np.array_equal(x, self.x):
            self.x = x.copy()
            self.value = self.fg(x)
        return self.value


def ipopt(problem, fg, cons, structure, jacobian_values):
    """IPOPT with limited-memory Hessians on cl <= c(x) <= cu and bounds; the
    Jacobian by its nonzeros at (rows, cols) = structure. Returns x and IPOPT's
    info dict."""
    import cyipopt

    last = LastPoint(fg)

    class Callbacks:
        def objective(self, x):
            return last(x)[0]

        def gradient(self, x):
            return last(x)[1]

        def constraints(self, x):
            return cons(x)

        def jacobianstructure(self):
            return structure

        def jacobian(self, x):
            return jacobian_values(x)

    nlp = cyipopt.Problem(n=problem.n, m=problem.m, problem_obj=Callbacks(), lb=finite(problem.lb),
                          ub=finite(problem.ub), cl=finite(problem.cl), cu=finite(problem.cu))
    for key, value in dict(IPOPT, print_level=0, sb="yes").items():
        nlp.add_option(key, value)
    x, info = nlp.solve(problem.x0)
    message = info["status_msg"]
    info["status_msg"] = message.decode() if isinstance(message, bytes) else str(message)
    return x, info


def run_ipopt(problem, k):
    def jacobian_values(x):
        k.j += 1
        return problem.jacobian_values(x)

    x, info = ipopt(problem, k.fg, k.cons, problem.structure, jacobian_values)
    k.done(x, status=info["status"], message=info["status_msg"])


def finite(bounds):
    """IPOPT reads bounds beyond +-1e19 as absent."""
    return np.clip(bounds, -1e20, 1e20)


def auglag(problem, fg, cons, jac_into, settings, limit=None):
    """NLopt's AUGLAG with LD_LBFGS inside, for cl <= c(x) <= cu and bounds.

    Equalities (cl = cu) become one equality mconstraint c - cl = 0; the
    finite sides of the other ranges become inequalities of NLopt's form
    g(x) <= 0: c - cu and cl - c. cons(x) and jac_into(x, out) are asked once
    per point, however many blocks use them. NLopt raises on some stops
    (RoundoffLimited, ForcedStop, a generic failure) and then returns no point: the best point it
    has evaluated is kept instead, the feasible one (within the constraint
    tolerance) with the lowest f, or else the least infeasible.
    Returns x, a status and a message."""
    import nlopt

    n = problem.n
    eq = np.flatnonzero(problem.cl == problem.cu)
    upper = np.flatnonzero((problem.cl != problem.cu) & np.isfinite(problem.cu))
    lower = np.flatnonzero((problem.cl != problem.cu) & np.isfinite(problem.cl))
    state = {"x": None, "J": None, "buffer": None, "best": None, "fx": None}

    def keep(x):
        """Once f and c are both known at x: is it the best point so far?"""
        c = state["c"]
        violation = max(0.0, float(np.max(problem.cl - c)), float(np.max(c - problem.cu)),
                        float(np.max(problem.lb - x)), float(np.max(x - problem.ub)))
        key = (0, state["f"]) if violation <= settings["constraint_tol"] else (1, violation)
        if state["best"] is None or key < state["best"][0]:
            state["best"] = (key, x.copy())

    def at(x):
        if state["x"] is None or not np.array_equal(x, state["x"]):
            state["x"] = x.copy()
            state["c"] = cons(x)
            state["J"] = None
            if state["fx"] is not None and np.array_equal(state["fx"], x):
                keep(x)
        return state["c"]

    def jacobian(x):
        if state["J"] is None:
            state["J"] = jac_into(x, state["buffer"])
            state["buffer"] = state["J"]
        return state["J"]

    def objective(x, grad):
        f, g = fg(x)
        if grad.size:
            grad[:] = g
        state["fx"], state["f"] = x.copy(), f
        if state["x"] is not None and np.array_equal(state["x"], x):
            keep(x)
        return f

    def block(rows, sign, shift):
        def h(result, x, grad):
            c = at(x)
            result[:] = sign * (c[rows] - shift[rows])
            if grad.size:
                grad[:] = sign * jacobian(x)[rows]
        return h

    opt = nlopt.opt(nlopt.AUGLAG, n)
    local = nlopt.opt(nlopt.LD_LBFGS, n)
    for o in (opt, local):
        o.set_ftol_rel(settings["ftol_rel"])
        o.set_xtol_rel(settings["xtol_rel"])
        o.set_maxeval(settings["maxeval"])
        if limit:
            o.set_maxtime(limit)
    opt.set_local_optimizer(local)
    opt.set_lower_bounds(problem.lb)
    opt.set_upper_bounds(problem.ub)
    opt.set_min_objective(objective)
    tol = settings["constraint_tol"]
    if eq.size:
        opt.add_equality_mconstraint(block(eq, 1.0, problem.cl), [tol] * eq.size)
    if upper.size:
        opt.add_inequality_mconstraint(block(upper, 1.0, problem.cu), [tol] * upper.size)
    if lower.size:
        opt.add_inequality_mconstraint(block(lower, -1.0, problem.cl), [tol] * lower.size)
    try:
        x = opt.optimize(np.clip(problem.x0, problem.lb, problem.ub))
        return x, int(opt.last_optimize_result()), "returned"
    except (nlopt.RoundoffLimited, nlopt.ForcedStop, nlopt.exception, RuntimeError, ValueError) as error:
        x = state["best"][1] if state["best"] is not None else problem.x0
        return x, int(opt.last_optimize_result()), f"raised {type(error).__name__}: {error}"


def run_auglag(problem, k, seconds):
    def jac_into(x, out):
        k.j += 1
        if out is None:
            out = np.empty((problem.m, problem.n))
        problem.dense_jacobian(x, out)
        return out

    # NLopt's own clock ends the run, so that the point it reached is still reported.
    x, status, message = auglag(problem, k.fg, k.cons, jac_into, AUGLAG, limit=seconds)
    k.done(x, status=status, message=message)


def run(solver, name, n, seconds, progress_path):
    problem = PROBLEMS[name](n)
    k = Recorder(problem, progress_path)
    k.record(problem.x0, problem.c(problem.x0))
    if solver in ("ours", "ours-plain"):
        run_ours(problem, k, solver == "ours")
    elif solver == "IPOPT":
        run_ipopt(problem, k)
    elif solver == "AUGLAG":
        run_auglag(problem, k, seconds)
    else:
        raise ValueError(f"unknown solver {solver}")


if __name__ == "__main__":
    run(sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5])
    sys.stdout.flush()
    os._exit(0)
