"""Writes bench/README.md and the PNG plots from the benchmark results.

    python3 bench/report.py RESULTS_DIR BENCH_DIR

RESULTS_DIR holds the results of the sections of `make bench` (bound.json,
native.json, constrained.json, threads.json, overhead.json, threadcost.json,
large.json, many.json, safeguards.json) and sections.json, their wall times
and the load (bench/benchutil.py). A section whose results are missing, or
that failed in the run sections.json describes, is reported as not run: a
partial run still writes the page. BENCH_DIR receives README.md,
performance_profile.png, time_vs_n.png and matrix_free.png.
"""

import datetime
import glob
import json
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402


def load(path):
    with open(path) as f:
        return json.load(f)


def median(values):
    values = [v for v in values if v is not None and math.isfinite(v)]
    return float(np.median(values)) if values else float("nan")


def fmt_time(seconds):
    if not math.isfinite(seconds):
        return "-"
    if seconds < 1e-3:
        return f"{seconds * 1e6:.0f} µs"
    if seconds < 1:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds:.2f} s"


def fmt_ratio(x):
    return "-" if not math.isfinite(x) else f"{x:.2f}"


def fmt_n(n):
    return f"1e{int(round(math.log10(n)))}" if n >= 10_000 and n in (10**4, 10**5, 10**6) else str(n)


def package_version(name):
    import subprocess

    try:
        return subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], capture_output=True, text=True,
                              check=False).stdout.strip() or "?"
    except OSError:
        return "?"


def blas():
    target = os.path.realpath("/usr/lib/x86_64-linux-gnu/libblas.so.3")
    return "reference (netlib)" if "/blas/" in target else os.path.basename(os.path.dirname(target))


def verdict(ok):
    return "met" if ok else "**not met**"


# ----------------------------------------------------------------------------
# Plots


def performance_profile(rows, path):
    """Dolan–Moré profile of evaluations: a failed solve counts as infinite."""
    cost = np.array([[r[s]["evaluations"] if r[s]["success"] else np.inf for s in ("ours", "scipy")] for r in rows],
                    dtype=float)
    best = cost.min(axis=1)
    keep = np.isfinite(best)
    ratios = cost[keep] / best[keep, None]
    taus = np.logspace(0, math.log10(max(2.0, np.nanmax(ratios[np.isfinite(ratios)]) * 1.05)), 400)
    fig, ax = plt.subplots(figsize=(6.4, 4.2))
    for k, (label, style) in enumerate([("dezovuvavu", "-"), ("SciPy L-BFGS-B", "--")]):
        rho = [(ratios[:, k] <= t).sum() / len(rows) for t in taus]
        ax.step(taus, rho, style, where="post", label=label, linewidth=1.8)
    ax.set_xscale("log")
    ax.set_xlabel("τ  (evaluations / fewest evaluations of the two)")
    ax.set_ylabel("share of problems solved within τ")
    ax.set_ylim(0, 1.02)
    ax.grid(True, which="both", alpha=0.3)
    ax.set_title(f"Performance profile, evaluations, bound set ({len(rows)} problems)")
    ax.legend(loc="lower right")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def time_vs_n(bound_rows, native_rows, path):
    fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(11, 4.3))
    families = sorted({r["family"] for r in bound_rows if r["group"] == "scalable"})
    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for i, family in enumerate(families):
        pts = sorted((r["n"], r["ours"]["seconds"], r["scipy"]["seconds"]) for r in bound_rows
                     if r["group"] == "scalable" and r["family"] == family)
        n = [p[0] for p in pts]
        ax1.plot(n, [p[1] for p in pts], "-o", color=colors[i % len(colors)], label=family, markersize=4)
        ax1.plot(n, [p[2] for p in pts], "--s", color=colors[i % len(colors)], markersize=4, alpha=0.7)
    ax1.set_xscale("log")
    ax1.set_yscale("log")
    ax1.set_xlabel("n")
    ax1.set_ylabel("wall time per solve [s]")
    ax1.set_title("Through Python: dezovuvavu (solid) vs SciPy (dashed)")
    ax1.grid(True, which="both", alpha=0.3)
    ax1.legend(fontsize=7)
    names = sorted({r["name"] for r in native_rows})
    for i, name in enumerate(names):
        pts = sorted((r["n"], r["ours"]["solver_seconds_per_iteration"], r["fortran"]["solver_seconds_per_iteration"])
                     for r in native_rows if r["name"] == name)
        n = [p[0] for p in pts]
        ax2.plot(n, [p[1] for p in pts], "-o", color=colors[i % len(colors)], label=name, markersize=4)
        ax2.plot(n, [p[2] for p in pts], "--s", color=colors[i % len(colors)], markersize=4, alpha=0.7)
    ax2.set_xscale("log")
    ax2.set_yscale("log")
    ax2.set_xlabel("n")
    ax2.set_ylabel("solver time per iteration [s] (objective excluded)")
    ax2.set_title("Native: C++ LBFGSB (solid) vs Fortran 3.0 (dashed)")
    ax2.grid(True, which="both", alpha=0.3)
    ax2.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def matrix_free_plot(results, path):
    fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(11, 4))
    for r in results:
        if not r["history"]:
            continue
        h = np.array(r["history"])
        label = f"{r['solver']} (n={r['n']}, m={r['m']})"
        style = {"marker": "o", "markersize": 3} if len(h) < 5 else {}
        ax1.plot(h[:, 0], np.maximum(np.abs(h[:, 1] - r["fstar"]) / abs(r["fstar"]), 1e-16), label=label, **style)
        ax2.plot(h[:, 0], np.maximum(h[:, 2], 1e-16), label=label, **style)
    for ax, title in ((ax1, "|f - f*| / |f*|"), (ax2, "constraint violation (max)")):
        ax.set_yscale("log")
        ax.set_xscale("symlog", linthresh=0.1)
        ax.set_xlim(left=0)
        ax.set_xlabel("seconds")
        ax.set_title(title)
        ax.grid(True, which="both", alpha=0.3)
    ax1.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


# ----------------------------------------------------------------------------
# Constrained problems

# Every solver of the Hock–Schittkowski comparison, in table order; the
# optional ones are named in the results' "peers" (None: not installed).
HS_SOLVERS = ("ours", "ours (plain)", "SLSQP", "trust-constr", "AUGLAG", "IPOPT")
LARGE_SOLVERS = ("ours", "ours-plain", "IPOPT", "AUGLAG")
LARGE_NAMES = {"ours-plain": "ours (plain)"}


def installed(constrained, solver):
    return constrained.get("peers", {}).get(solver, True) is not None


def hs_figures(constrained):
    """Solved counts and median costs of the Hock–Schittkowski comparison, per solver."""
    hs = constrained["hs"]
    present = [s for s in HS_SOLVERS if installed(constrained, s) and all(s in r for r in hs)]
    common = [r for r in hs if all(r[s]["success"] for s in present)]
    figures = {"present": present, "common": common, "total": len(hs)}
    for s in present:
        own = [r for r in hs if r[s]["success"]]
        figures[s] = {
            "solved": len(own),
            "fevals_common": median([r[s]["fevals"] for r in common]),
            "fevals_own": median([r[s]["fevals"] for r in own]),
            "cevals_common": median([r[s]["cevals"] for r in common]),
            "jevals_common": median([r[s]["jevals"] for r in common]),
            "seconds_common": median([r[s]["seconds"] for r in common]),
            "seconds_all": median([r[s]["seconds"] for r in hs]),
        }
    return figures


def large_rows(constrained, problem):
    return {r["solver"]: r for r in constrained.get("large", []) if r["problem"] == problem}


def constrained_targets(constrained, hsf):
    L = []
    total = hsf["total"]
    ours, plain = hsf.get("ours"), hsf.get("ours (plain)")
    if ours:
        plain_count = f" (plain: {plain['solved']})" if plain else ""
        L.append(f"| Hock–Schittkowski: at least 60 of {total} solved through minimize | {ours['solved']}"
                 f"{plain_count} | {verdict(ours['solved'] >= 60)} |")
        plain_ev = (f"; plain: {plain['fevals_common']:.0f} and {plain['fevals_own']:.0f} over its {plain['solved']}"
                    if plain else "")
        L.append(f"| Hock–Schittkowski: median objective evaluations <= 45 through minimize | "
                 f"{ours['fevals_common']:.0f} over the {len(hsf['common'])} problems every solver solves "
                 f"({ours['fevals_own']:.0f} over the {ours['solved']} ours solves{plain_ev}) | "
                 f"{verdict(ours['fevals_common'] <= 45)} |")
    parts, all_solved = [], bool(constrained.get("large"))
    for problem in constrained.get("settings", {}).get("large", {}).get("problems", []):
        rows = large_rows(constrained, problem)
        items = []
        for solver in LARGE_SOLVERS:
            r = rows.get(solver)
            name = LARGE_NAMES.get(solver, solver)
            if r is None:
                if not installed(constrained, solver):
                    items.append(f"{name} not installed")
                continue
            items.append(f"{name} {fmt_time(r['seconds'])}" if r["success"]
                         else f"{name} not solved ({large_stop(r)})")
        all_solved = all_solved and all(rows.get(s, {}).get("success") for s in ("ours", "ours-plain"))
        parts.append(f"{problem}: " + ", ".join(items))
    if parts:
        n = constrained["settings"]["large"]["n"]
        L.append(f"| large matrix-free problems (n = {fmt_n(n)}): solved, time | {'; '.join(parts)} | "
                 f"{verdict(all_solved)} |")
    counts = ", ".join(f"{s} {hsf[s]['solved']}" if s in hsf else f"{s} not installed" for s in HS_SOLVERS)
    L.append(f"| constrained: success counts of all solvers | {counts} of {total} | reported below |")
    return L


def large_stop(r):
    """How a large solve ended, in a few words."""
    if r["error"]:
        return "stopped: " + r["error"][:80]
    if r["killed"]:
        return f"killed {r['limit'] + 30:.0f} s after the start"
    if r["solver"] == "AUGLAG" and str(r["status"]) == "6":
        return f"its clock reached the {r['limit']:.0f} s limit"
    # IPOPT's messages go on after a comma with what the tolerances are.
    return r["message"].split(",")[0] or f"status {r['status']}"


def hs_cell(x):
    """ev and time of one solve; the f reached where it missed."""
    cell = f"{x['fevals']} · {fmt_time(x['seconds'])}"
    return cell if x["success"] else f"✗ {x['f']:.6g} · {cell}"


def constrained_section(constrained, hsf):
    cs = constrained["settings"]
    peers = constrained.get("peers", {})
    hs = constrained["hs"]
    present = hsf["present"]
    L = ["## 3. Constrained problems: augmented Lagrangian vs SLSQP, trust-constr, NLopt's AUGLAG and IPOPT\n"]
    auglag = cs.get("AUGLAG", {})
    ipopt = cs.get("IPOPT", {})
    versions = []
    if peers.get("AUGLAG"):
        versions.append(f"{peers['AUGLAG']} (PyPI wheel)")
    if peers.get("IPOPT"):
        versions.append(f"{peers['IPOPT']}, Debian's coinor-libipopt1v5 {package_version('coinor-libipopt1v5')} "
                        f"with MUMPS")
    missing = [s for s in ("AUGLAG", "IPOPT") if not installed(constrained, s)]
    L.append(
        f"Hock–Schittkowski problems with their published starts and optima. Success, the same rule for every "
        f"solver: violation of constraints and bounds <= 1e-6 and f <= f* + 1e-6 max(1, |f*|) at the point the "
        f"solver returns; a feasible f more than that below f* is a better answer (HS 47 has a local minimum at "
        f"f = -0.0267 below its recorded f* = 0) where the nearest feasible point keeps at least half of the gain (a "
        f"violation within 1e-6 can buy a lower f: HS 13's cusp turns 5e-9 into 3e-3). Ours through `minimize` with the constraints as values and products J^T v "
        f"(`{{'fun', 'jtvp', 'lb', 'ub'}}`), gtol {cs['ours']['gtol']:g}, ctol {cs['ours']['ctol']:g}, at most "
        f"{cs['ours']['maxiter']} outer iterations: \"ours\" with minimize's defaults (safeguards on), \"ours "
        f"(plain)\" with `safeguards=False`. SLSQP ftol {cs['SLSQP']['ftol']:g}; trust-constr gtol "
        f"{cs['trust-constr']['gtol']:g}, xtol {cs['trust-constr']['xtol']:g}, maxiter "
        f"{cs['trust-constr']['maxiter']}. AUGLAG: NLopt's augmented Lagrangian around LD_LBFGS, ftol_rel "
        f"{auglag.get('ftol_rel', float('nan')):g} and xtol_rel {auglag.get('xtol_rel', float('nan')):g} on both, "
        f"constraint tolerance {auglag.get('constraint_tol', float('nan')):g}, at most "
        f"{auglag.get('maxeval', 0)} evaluations and {auglag.get('maxtime', 0):.0f} s; equalities as one "
        f"equality mconstraint, the finite sides of ranges as inequalities g(x) <= 0; where NLopt raises "
        f"(roundoff, generic failure) the best point it evaluated counts. IPOPT: limited-memory Hessians, tol "
        f"{ipopt.get('tol', float('nan')):g}, max_iter {ipopt.get('max_iter', 0)}, the Jacobian as dense. "
        + (f"Versions: {'; '.join(versions)}. " if versions else "")
        + (f"Not installed: {', '.join(missing)}. " if missing else "")
        + f"Gradients and Jacobians by the complex step (exact to rounding), the same callables for all; "
        f"\"ev\" counts objective evaluations (value and gradient together: IPOPT's separate requests for "
        f"them at one point count once), \"c\" constraint evaluations (for ours including minimize's two outside the "
        f"solve: at x0, which sizes the constraints, and at the result for maxcv), \"J\" Jacobians or, for ours, products "
        f"J^T v (AUGLAG's blocks share one c and J per point). Times: medians of {cs['repeats']} alternating "
        f"repeats.\n")
    L.append(f"{len(hsf['common'])} of {hsf['total']} problems are solved by all of "
             f"{', '.join(present)}; medians over those and over each solver's own solved set:\n")
    L.append("| solver | solved | median ev (all solve) | median ev (own solved) | median c / J (all solve) | "
             "median time (all solve) | median time (all problems) |")
    L.append("| --- | ---: | ---: | ---: | ---: | ---: | ---: |")
    for s in HS_SOLVERS:
        if s not in hsf:
            L.append(f"| {s} | not installed | | | | | |")
            continue
        x = hsf[s]
        L.append(f"| {s} | {x['solved']} | {x['fevals_common']:.0f} | {x['fevals_own']:.0f} | "
                 f"{x['cevals_common']:.0f} / {x['jevals_common']:.0f} | {fmt_time(x['seconds_common'])} | "
                 f"{fmt_time(x['seconds_all'])} |")
    L.append("")
    if "ours (plain)" in present:
        same = sum(r["ours"]["fevals"] == r["ours (plain)"]["fevals"] and r["ours"]["f"] == r["ours (plain)"]["f"]
                   for r in hs)
        L.append(f"Ours and ours (plain) end at the same f after the same number of evaluations on {same} of "
                 f"{len(hs)} problems.\n")
    L.append("Per problem: objective evaluations · time; ✗ and the f reached where the solve missed.\n")
    L.append("| problem | n | m | f* | " + " | ".join(s if s in present else f"{s}: not installed"
                                                      for s in HS_SOLVERS) + " |")
    L.append("| --- | ---: | ---: | ---: | " + " | ".join("---:" for _ in HS_SOLVERS) + " |")
    for r in hs:
        cells = [hs_cell(r[s]) if s in present else "" for s in HS_SOLVERS]
        L.append(f"| {r['name']} | {r['n']} | {r['m']} | {r['fstar']:.10g} | " + " | ".join(cells) + " |")
    L.append("")
    misses = []
    for r in hs:
        variants = [s for s in ("ours", "ours (plain)") if s in r and not r[s]["success"]]
        if len(variants) == 2 and all(r["ours"].get(k) == r["ours (plain)"].get(k)
                                      for k in ("f", "violation", "status", "reason", "trace")):
            variants = ["ours"]
            label = "both"
        else:
            label = None
        for s in variants:
            misses.append((r, s, label or s))
    if misses:
        L.append("Why ours misses (from the result and the summary of the solve):\n")
        L.append("| problem | variant | f | violation | status | why | trace |")
        L.append("| --- | --- | ---: | ---: | ---: | --- | --- |")
        for r, s, label in misses:
            o = r[s]
            L.append(f"| {r['name']} | {label} | {o['f']:.8g} | {o['violation']:.1e} | {o['status']} | "
                     f"{o.get('reason', '')} | {o.get('trace', '')} |")
        L.append("")
    L.extend(literature_section(constrained))
    L.extend(constrained_sets_section(constrained))
    L.extend(large_section(constrained))
    return L


def set_table(rows, names):
    """solved, false successes, median evaluations where every solver solves,
    geometric-mean time, for one set of problems."""
    both = [r for r in rows if all(r[name]["success"] for name in names)]
    L = ["| solver | solved | false successes | median evaluations (solved by all) | geometric-mean time |",
         "| --- | ---: | ---: | ---: | ---: |"]
    for name in names:
        solved = sum(bool(r[name]["success"]) for r in rows)
        false = sum(bool(r[name].get("claimed")) and not r[name]["success"] for r in rows)
        evals = median([r[name]["fevals"] for r in both]) if both else float("nan")
        seconds = math.exp(sum(math.log(max(r[name]["seconds"], 1e-6)) for r in rows) / len(rows))
        L.append(f"| {name} | {solved} | {false} | {evals:.0f} | {fmt_time(seconds)} |")
    L.append("")
    return L, both


def literature_section(constrained):
    """The literature set: the table per solver, then per problem."""
    rows = constrained.get("literature")
    if not rows:
        return []
    names = [name for name in rows[0] if isinstance(rows[0][name], dict)]
    table, both = set_table(rows, names)
    cs = constrained["settings"]
    budget = f"{cs.get('budget')} + {cs.get('budget_per_variable')} n"
    L = ["### Literature problems\n",
         f"Problems the solver was not tuned on (`literature_problems.py`): engineering designs, hanging chains, "
         f"Thomson points, problems after Schittkowski's second collection, HS 104 and 106; f* verified there "
         f"(the best of SLSQP, trust-constr and IPOPT from many starts passing a first-order check to 1e-8). "
         f"Same success rule, one run each, every solver stopped after {budget} evaluations of f "
         f"({len(rows)} problems; {len(both)} solved by all; target for ours: every problem, no false success):\n"]
    L.extend(table)
    L.append("| problem | n | m | f* | " + " | ".join(names) + " |")
    L.append("| --- | ---: | ---: | ---: | " + " | ".join("---:" for _ in names) + " |")
    for r in rows:
        L.append(f"| {r['name']} | {r['n']} | {r['m']} | {r['fstar']:.10g} | "
                 + " | ".join(hs_cell(r[name]) for name in names) + " |")
    L.append("")
    return L


def large_section(constrained):
    big = constrained.get("large", [])
    if not big:
        return []
    cs = constrained["settings"]["large"]
    limit = big[0]["limit"]
    repeats = max(r["repeats"] for r in big)
    L = [f"### Large problems with banded constraints (n = {fmt_n(cs['n'])})\n"]
    L.append(
        "bench/large_constrained.py: minimise sum 1/2 (x_i - a_i)^2 + 1/4 x_i^4 subject to either a *chain* of "
        "n - 1 equalities x_i^2 + x_(i+1) = b_i (no bounds) or a *ring* of n inequalities "
        "x_i x_((i+1) mod n) >= l_i, about half of them active at the solution, with bounds lb <= x <= 2 "
        "(every tenth lower bound active). The data are built from a chosen KKT point whose multipliers keep "
        "the Lagrangian strictly convex, so f* = f(x*) is the global minimum. Ours gets c(x) and J(x)^T v only; "
        "IPOPT the sparse Jacobian (2 nonzeros a row); AUGLAG, whose vector constraints take dense gradients, "
        "the m x n matrix at every point. Same tolerances as on the Hock–Schittkowski problems. Each solve runs "
        f"in its own process with at most 10 GB of address space; AUGLAG gets {limit:.0f} s by NLopt's own clock "
        f"(one run), the others' times are medians of {repeats} alternating runs. Success: the same rule as "
        "above. \"c\" and \"J\": constraint evaluations and Jacobians (ours: products J^T v).\n")
    L.append("| problem | m | f* | solver | solved | time | ev | c | J | f | rel. error of f | violation | how it "
             "ended |")
    L.append("| --- | ---: | ---: | --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |")
    for problem in cs["problems"]:
        rows = large_rows(constrained, problem)
        for solver in LARGE_SOLVERS:
            name = LARGE_NAMES.get(solver, solver)
            r = rows.get(solver)
            if r is None:
                if not installed(constrained, solver):
                    L.append(f"| {problem} | | | {name} | not installed | | | | | | | | |")
                continue
            L.append(f"| {problem} | {r['m']} | {r['fstar']:.12g} | {name} | {'yes' if r['success'] else 'no'} | "
                     f"{fmt_time(r['seconds'])} | {r['fevals']} | {r['cevals']} | "
                     f"{'-' if r['jevals'] is None else r['jevals']} | {r['f']:.12g} | {r['rel_error']:.1e} | "
                     f"{r['violation']:.1e} | {large_stop(r)} |")
    L.append("")
    return L


# ----------------------------------------------------------------------------
# Report


PROFILE_NOTES = """\
## What limits us (profiles)

Measured with `perf record --call-graph dwarf` and `valgrind --tool=callgrind`
on builds of src/ with `-O3 -g` (the library's own code), on native solves of
the scalable problems; shares are of the solver's own time (objective
excluded). Commands at the end of this section.

### Small n (2 to 100): the dense k x k and 2k x 2k algebra of every iteration

At n <= 100 almost all of an iteration is the algebra of the stored pairs,
whatever n is. `perf` on the native solves of part 2 at n = 10 (m = 10),
samples under our solver only, each Eigen kernel charged to the library
function that called it:

| share | where | what |
| ---: | --- | --- |
| 50 % | `FullPivotInverse::invert` (`correctionStore.cpp`, `rebuildM`) | the explicit inverse of the 2k x 2k middle matrix, every iteration: full-pivoting elimination (plain loops, two rows at a time with SSE2, the pivot search riding along the update), then Eigen's blocked triangular solves against the permuted identity, about half and half |
| 14 % | `choleskyFactorK` | two k x k Cholesky factorizations, a triangular solve and `B2 B2^T` of the subspace step's middle matrix |
| 8 % | `rebuildM` | assembling the middle matrix and scaling its inverse |
| 8 % | `subsm` | the subspace step's products with W and M |
| 8 % | `formK` | the blocks of K from the stored inner products |
| 4 % | `updateB` | the new row and column of the inner products |

The inverse stays explicit and full-pivoting, so that every iterate keeps its
bits (the reference solves prove it after each change): the elimination was
rewritten to give Eigen's factors to the last bit (ties and NaN included; a
test compares with `FullPivLU` on matrices full of equal magnitudes), which
took the inverse from 7.8 to 5.1 us at k = 10. The triangular solves were also
rewritten in Eigen's exact order once, bit for bit, but plain loops were slower
than Eigen's packed kernels (5.8 against 4.9 us for the whole inverse), so
they stay Eigen's. At n <= 10 the inverse alone now costs about as much as
the Fortran code's whole iteration (the targets table).

### Large n (1e6, m = 10): passes over S, Y and the n-vectors

Extended Rosenbrock (no bounds), by `perf`, shares of solver time:

| share | where | what |
| ---: | --- | --- |
| 19 % | `lbfgsbSubspace.cpp:36-37` | `Y^T r`, `S^T r`: one pass over S and Y, at the floor |
| 17 % | `lbfgsbSubspace.cpp:46-47` | `Y w`, `S w`: one pass, at the floor |
| 18 % | `lbfgsbCorrectionStore.cpp:51-52` (`updateB`) | `S^T V`, `Y^T V` with V = [y s] (n x 2) through Eigen's GEMM: 1.5 to 1.8 passes measured where one would do; with SSE2 only (the default x86-64 target) this product is compute-bound (4 flops per 8 bytes read) |
| ~30 % | driver, `subsm`, step search, `helper` | about 25 separate whole-vector expressions per iteration (`_workingSetOld = _workingSet`, `_xCP = _x`, `deltaX`, `hasNanInf(deltaX)`, `r`, `d`, `_xSubspace` and its clamp, the descent test, `_gNew = _g`, the trial point, `_s`, `_y`, the projected gradient and its norm), each a pass over 8 MB vectors: about 2 passes over S and Y in all |
| ~4 % | `lbfgsbCorrectionStore.cpp:27-28` | `conservativeResize` of S and Y while the store fills: a copy of n x k per iteration for the first m iterations |

With bounds (the "box" Rosenbrock, every variable bounded) the Cauchy point
adds 27 % of the solver's time: the heap over all n breakpoints
(`lbfgsbCauchyPoint.cpp:63`, `heapComp`), `S^T d`, `Y^T d` (one more pass,
lines 67-68), and per breakpoint three 2k x 2k products `_M * _c`, `_M * p`,
`_M * tmp` (lines 102-106) where one (`_M * tmp`, then dot products with c and
p) would give the same numbers up to rounding; `subsm` then makes a further
pass for `W M c` (lines 27-28).
"""

PROFILE_COMMANDS = """\
Commands used (from the repository root, with the bench build in build-bench):

```sh
# large n: one solve of extended Rosenbrock, n = 1e6, m = 10, 60 iterations
g++ -O3 -g -DNDEBUG -std=c++17 -Isrc -Iexamples -I/usr/include/eigen3 bench/iterationCost.cpp src/*.cpp -o /tmp/ic
perf record --call-graph dwarf -F 500 -o /tmp/perf.data /tmp/ic 1000000 10 60
perf report -i /tmp/perf.data --children --inline --sort srcline -g none
# small n: the native comparison at n = 10 with frame pointers; the shares above
# are those of the functions under runOurs (perf report --children)
cmake -S . -B /tmp/bb -DMIVO_BUILD_BENCH=ON -DMIVO_BUILD_EXAMPLES=OFF -DCMAKE_BUILD_TYPE=Release \\
  -DCMAKE_CXX_FLAGS="-g -fno-omit-frame-pointer" && cmake --build /tmp/bb --target nativeCompare
perf record -g --call-graph fp -o /tmp/p10.data /tmp/bb/bench/nativeCompare /tmp/nc.json 10
perf report -i /tmp/p10.data --children --sort symbol -g none
```
"""


# ----------------------------------------------------------------------------
# Part 4: the safeguards of minimize (bench/safeguards_bench.py)

SAFEGUARD_SOLVERS = (("ours", "ours"), ("plain", "plain"), ("scipy", "SciPy"))


def load_safeguards(results):
    """safeguards.json, or None when that benchmark has not been run."""
    path = os.path.join(results, "safeguards.json")
    return load(path) if os.path.exists(path) else None


def safeguards_targets(sg):
    """The rows of the targets table that part 4 measures."""
    early_target = "through minimize: early stops on the 2,000 random starts = 0"
    solved_target = "through minimize: bound set solved at least as often as SciPy's L-BFGS-B"
    if sg is None:
        return [f"| {early_target} | not run (no safeguards.json) | - |",
                f"| {solved_target} | not run (no safeguards.json) | - |"]
    valley = sg["random_starts"][0]
    early = {s: valley["solvers"][s]["early_stops"] for s, _ in SAFEGUARD_SOLVERS}
    rows = sg["bound_set"]
    solved = {s: sum(bool(r[s]["success"]) for r in rows) for s, _ in SAFEGUARD_SOLVERS}
    return [f"| {early_target} | {valley['starts']:,} starts of the {valley['name']}: ours {early['ours']}, "
            f"plain (`safeguards: False`) {early['plain']}, SciPy {early['scipy']} | {verdict(early['ours'] == 0)} |",
            f"| {solved_target} | {solved['ours']} vs {solved['scipy']} of {len(rows)} (plain: {solved['plain']}) | "
            f"{verdict(solved['ours'] >= solved['scipy'])} |"]


def safeguards_section(sg):
    """Part 4 of the page."""
    L = ["## 4. The safeguards of minimize: early stops, the scale of f, the bound set\n"]
    if sg is None:
        L.append("Not run: no safeguards.json among the results (`bench/safeguards_bench.py OUT.json`).\n")
        return L
    s = sg["settings"]
    L.append("bench/safeguards_bench.py solves each problem three ways, alternating in one process: **ours**, "
             "`dezovuvavu.minimize` with its defaults (safeguards on); **plain**, the same with "
             "`options={'safeguards': False}`; and **SciPy**, `scipy.optimize.minimize(method='L-BFGS-B', "
             "jac=True)`. The safeguards: a step search that ends in a MINPACK warning (rounding errors, an "
             "interval of uncertainty below xtol) keeps its last trial when that lowered f, where the plain "
             "solver fails the iteration, drops its correction pairs and, with none left, stops; and a "
             "correction pair is skipped when s'y <= eps (-g's), a test that rescaling f leaves unchanged, "
             "where the plain solver skips when s'y <= eps y'y, a bound that grows like the square of f's scale "
             f"while s'y grows like the scale. The whole run took {sg['total_seconds']:.1f} s"
             + (" (--quick: a tenth of the starts, bound set up to n = 100)" if s["quick"] else "") + ".\n")

    L.append("### Random starts\n")
    L.append(f"Starts uniform in the box (fixed seeds); all solvers with their default tolerances and the "
             f"analytic gradient. Cosine valley: f = cos(14.5 x0 - 0.3) + (x1 + 0.2) x1 + (x0 + 0.2) x0 on "
             f"[-3, 3]^2; Rastrigin: f = 10 n + sum(x_i^2 - 10 cos(2 pi x_i)) on [-5.12, 5.12]^n. An **early "
             f"stop** ends at iteration <= {s['early_iterations']} with the projected gradient (the result's "
             f"`jac` without the components that point out of an active bound) still above {s['early_pg']:g} "
             f"in max-norm. **At a local minimum**: projected gradient <= {s['stationary_pg']:g} at the end. "
             f"SciPy's defaults (gtol 1e-5, ftol 2.2e-9) end part of its solves on the relative reduction of f "
             f"with the projected gradient still above 1e-5 (how the solves ended is listed below the table), "
             f"which is why it counts fewer there; ours default to gtol 1e-8 and ftol 2.2e-14. The last column sums the notes of "
             f"our solver's summaries.\n")
    L.append("| function | starts | solver | early stops | at a local minimum | median ev | median it | "
             "median final proj. grad. | median time | line-search warnings / skipped updates / refreshes |")
    L.append("| --- | ---: | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for row in sg["random_starts"]:
        for key, label in SAFEGUARD_SOLVERS:
            x = row["solvers"][key]
            notes = (f"{x['line_search_warnings']} / {x['skipped_updates']} / {x['refreshes']}"
                     if "refreshes" in x else "-")
            L.append(f"| {row['name']} | {row['starts']:,} | {label} | {x['early_stops']} | {x['local_minima']} | "
                     f"{x['median_evaluations']:g} | {x['median_iterations']:g} | {x['median_pg']:.1e} | "
                     f"{fmt_time(x['median_seconds'])} | {notes} |")
    L.append("")
    L.append("How the solves ended (early stops in brackets):\n")
    for row in sg["random_starts"]:
        for key, label in SAFEGUARD_SOLVERS:
            x = row["solvers"][key]
            ends = "; ".join(f"{count} x \"{message}\"" + (f" ({x['early_messages'][message]} early)"
                                                          if message in x["early_messages"] else "")
                             for message, count in sorted(x["end_messages"].items(), key=lambda item: -item[1]))
            L.append(f"- {row['name']}, {label}: {ends}")
    L.append("")

    js = sg["jennrich_sampson"]
    L.append(f"### {js['name']} ({js['source']}) from x0 = {tuple(js['x0'])}\n")
    L.append(f"No bounds; f(x0) = {js['f0']:.6g}, published minimum {js['fstar']:.6g}.\n")
    L.append("| solver | f | it | ev | end |")
    L.append("| --- | ---: | ---: | ---: | --- |")
    for key, label in SAFEGUARD_SOLVERS:
        x = js[key]
        L.append(f"| {label} | {x['f']:.6g}{'' if x['success'] else ' ✗'} | {x['iterations']} | "
                 f"{x['evaluations']} | {x['message']} |")
    L.append("")

    L.append("### f = c |x - 1|^2: the scale of f\n")
    L.append(f"No bounds, start x = {sg['scaled_quadratic'][0]['x0']:g} in every component. For c above "
             "1 / (2 eps) = 2.3e15 the plain test s'y > eps y'y (y = 2 c s) fails for every step, so no "
             "correction pair is ever stored. Cells: max |x_i - 1| at the end, then the status "
             "(0: converged).\n")
    L.append("| c | n | ours | plain | SciPy | plain: final x_1 |")
    L.append("| ---: | ---: | ---: | ---: | ---: | ---: |")
    for row in sg["scaled_quadratic"]:
        cells = " | ".join(f"{row[key]['error']:.2g} ({row[key]['status']})" for key, _ in SAFEGUARD_SOLVERS)
        L.append(f"| {row['scale']:g} | {row['n']} | {cells} | {row['plain']['x'][0]:.6g} |".replace("e+", "e"))
    L.append("")

    rows = sg["bound_set"]
    b = s["bound_set"]
    solved = {key: sum(bool(r[key]["success"]) for r in rows) for key, _ in SAFEGUARD_SOLVERS}
    ratio = {key: median([r[key]["evaluations"] / r["scipy"]["evaluations"] for r in rows])
             for key in ("ours", "plain")}
    both = median([r["ours"]["evaluations"] / r["scipy"]["evaluations"] for r in rows
                   if r["ours"]["success"] and r["scipy"]["success"]])
    L.append("### The bound set through minimize\n")
    L.append(f"The problems of part 1 up to n = {fmt_n(b['max_n'])}, judged by its rule, all three with "
             f"{b['corrections']} correction pairs, gtol {b['pgtol']:g}, ftol {b['ftol']:.3g} and part 1's "
             f"iteration limit. Solved: **ours {solved['ours']}, plain {solved['plain']}, SciPy "
             f"{solved['scipy']}** of {len(rows)}. Median evaluation ratio ours/SciPy {fmt_ratio(ratio['ours'])} "
             f"({fmt_ratio(both)} over the problems both solve), plain/SciPy {fmt_ratio(ratio['plain'])}.\n")
    differ = [r for r in rows if len({(r[key]["evaluations"], bool(r[key]["success"]))
                                       for key, _ in SAFEGUARD_SOLVERS}) > 1]
    if differ:
        L.append("Where the three differ in evaluations or outcome:\n")
        L.append("| problem | n | ours: f | ev | plain: f | ev | SciPy: f | ev |")
        L.append("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
        for r in differ:
            cells = " | ".join(f"{r[key]['f']:.6g}{'' if r[key]['success'] else ' ✗'} | {r[key]['evaluations']}"
                               for key, _ in SAFEGUARD_SOLVERS)
            L.append(f"| {r['name']} | {fmt_n(r['n'])} | {cells} |")
        L.append("\n✗: no published minimum reached.\n")
    return L


def overhead_target(overhead, inverse):
    """The row for the time per evaluation spent outside fg, ours against
    SciPy's (the target at n <= target_n next to each ratio), with the fixed
    cost per call beside it."""
    rows = overhead["rows"]
    target, target_n = overhead["target"], overhead["target_n"]

    def cell(r):
        us = r["us"]
        aim = f" (target <= {target})" if r["n"] <= target_n else ""
        return (f"{r['fg']} n = {r['n']}: {r['ratio']:.2f}{aim}, {us['ours']['per_evaluation']:.1f} against "
                f"{us['scipy']['per_evaluation']:.1f} us; per call {us['ours']['per_call']:.0f} against "
                f"{us['scipy']['per_call']:.0f} us")

    cells = "; ".join(cell(r) for r in rows)
    worst = max(r["ratio"] for r in rows if r["n"] <= target_n)
    floor = ""
    if inverse:
        least = min(r["us"]["scipy"]["per_evaluation"] for r in rows)
        floor = (f"; the middle-matrix inverse alone ({1e6 * inverse['seconds']:.1f} us per iteration once the "
                 f"store is full) is {1e6 * inverse['seconds'] / least:.2f} x SciPy's least overhead")
    return (f"| through Python, n <= {target_n}: time per evaluation outside fg ours/SciPy <= {target} (ext. "
            f"Rosenbrock, fg in NumPy and in plain Python; median of {overhead['blocks']} blocks; fixed cost per "
            f"call shown apart) | {cells}{floor} | {verdict(worst <= target)} |")


def large_n_targets(results):
    """Rows of the targets at n = 1e6 on several threads, from threadcost.json
    (bench/threadCost.cpp) and large.json (bench/large_bench.py); a missing
    file leaves its rows "not measured"."""
    rows = []
    path = os.path.join(results, "threadcost.json")
    if os.path.exists(path):
        tc = load(path)
        reads = tc["stream_seconds"]
        target = tc.get("target_floor_ratio", 1.3)
        # The front ends' setting: split sums with the compact algebra.
        front = [r for r in tc["runs"] if r["setting"] == "threads, split sums, compact"]
        if "floor_seconds" in tc:
            floors = tc["floor_seconds"]
            # Two reads of S and Y are the least any L-BFGS-B iteration needs:
            # every coefficient of the step -H g in the columns of S and Y
            # depends on all of W^T g, a sum over every row, so forming the
            # step reads S and Y a second time. The floor is that: two passes
            # over S and Y with the n-vectors an iteration must touch (g read
            # in both, x read and d written in the second, the new pair
            # written in the first); one read of S and Y is shown beside it.
            cells = "; ".join(
                f"{'bounds' if r['bounds'] else 'no bounds'}, {r['setting']}: {1e3 * r['seconds_per_iteration']:.1f} ms, "
                f"{r['floor_ratio']:.2f} x the floor, {r['read_ratio']:.2f} x one read" for r in tc["runs"])
            worst = max((r["floor_ratio"] for r in front), default=float("nan"))
            rows.append(f"| native time per iteration at n = {fmt_n(tc['n'])}, m = {tc['m']} on {tc['threads']} "
                        f"threads <= {target} x the iteration's memory floor on as many threads (split sums, compact "
                        f"algebra; median of {tc['repeats']}; the floor is two passes over S and Y, since the step "
                        f"depends on all of W^T g and so cannot start before S and Y have been read once, plus the "
                        f"n-vectors an iteration must read and write; one read of S and Y alone is out of reach) | "
                        f"{worst:.2f} (target <= {target}; floor: {1e3 * floors['one thread']:.1f} ms on one thread, "
                        f"{1e3 * floors['threads']:.1f} ms on {tc['threads']}; one read: "
                        f"{1e3 * reads['one thread']:.1f} ms, {1e3 * reads['threads']:.1f} ms; {cells}) | "
                        f"{verdict(worst <= target)} |")
        else:
            rows.append("| native time per iteration at n = 1e6 on several threads <= 1.3 x the iteration's memory "
                        "floor (two passes over S and Y) | not measured (threadcost.json from a threadCost that did "
                        "not measure the floor) | |")
    else:
        rows.append("| native time per iteration at n = 1e6 on several threads <= 1.3 x the iteration's memory floor "
                    "(two passes over S and Y) | not measured (no threadcost.json) | |")
    path = os.path.join(results, "large.json")
    if os.path.exists(path):
        large = load(path)
        targets = large.get("targets", {"ratio": 0.5, "floor_ratio": 1.3})
        cells = "; ".join(
            f"{'bounds' if r['bounds'] else 'no bounds'}: {r['ratio']:.2f} (target <= {targets['ratio']}; "
            f"{1e3 * r['ours']['seconds_per_evaluation']:.1f} ms against "
            f"{1e3 * r['scipy']['seconds_per_evaluation']:.1f} ms, fg {1e3 * r['ours']['fg_seconds_per_evaluation']:.1f} ms)"
            for r in large["rows"])
        worst = max(r["ratio"] for r in large["rows"])
        rows.append(f"| minimize at n = 1e6: time per evaluation <= {targets['ratio']} x SciPy's (median of "
                    f"{large['repeats']}) | {cells} | {verdict(worst <= targets['ratio'])} |")
        if "floor_seconds" in large:
            cells = "; ".join(
                f"{'bounds' if r['bounds'] else 'no bounds'}: {r['floor_ratio']:.2f} (target <= "
                f"{targets['floor_ratio']}; {1e3 * r['ours']['solver_seconds_per_iteration']:.1f} ms, SciPy "
                f"{1e3 * r['scipy']['solver_seconds_per_iteration']:.1f} ms)" for r in large["rows"])
            worst = max(r["floor_ratio"] for r in large["rows"])
            rows.append(f"| minimize at n = 1e6: solver time per iteration (fg excluded) <= {targets['floor_ratio']} x "
                        f"one read of S and Y by NumPy ({1e3 * large['floor_seconds']:.1f} ms) | {cells} | "
                        f"{verdict(worst <= targets['floor_ratio'])} |")
    else:
        rows.append("| minimize at n = 1e6: time per evaluation <= 0.5 x SciPy's | not measured (no large.json) | |")
    return rows


def algebra_targets(native):
    """Rows for the compact middle-matrix algebra: our native time per
    iteration with it against the Fortran code and LBFGSpp at n = 10 and 100
    (median and worst over the families; runs that failed are left out)."""
    rows = [r for r in (native or {}).get("rows", []) if "compact" in r and 4 < r["n"] <= 100]
    if not rows:
        return ["| native time per iteration with the compact algebra <= 1.0 x Fortran and LBFGSpp at n = 10 "
                "and 100 | not measured (no compact runs in native.json) | |"]
    per_it = lambda r, who: r[who]["solver_seconds_per_iteration"]
    lines = []
    for peer, label in (("fortran", "the Fortran code"), ("lbfgspp", "LBFGSpp")):
        usable = [r for r in rows if peer in r and r[peer]["iterations"] > 0]
        if peer == "lbfgspp" and not usable:
            lines.append("| native time per iteration with the compact algebra <= 1.0 x LBFGSpp at n = 10 and 100 | "
                         "skipped: LBFGSpp's headers were not found at ../shared/peers/lbfgspp/include | |")
            continue
        cells, ok = [], True
        for size, group in (("10", [r for r in usable if r["n"] <= 10]), ("100", [r for r in usable if r["n"] > 10])):
            ratios = [per_it(r, "compact") / per_it(r, peer) for r in group]
            if ratios:
                cells.append(f"n = {size}: {median(ratios):.2f} (worst {max(ratios):.2f})")
                ok = ok and median(ratios) <= 1.0
        explicit = median([per_it(r, "compact") / per_it(r, "ours") for r in usable])
        lines.append(f"| native time per iteration with the compact algebra <= 1.0 x {label} at n = 10 and 100 "
                     f"(median of the families) | {'; '.join(cells)}; compact / explicit inverse: {explicit:.2f} | "
                     f"{verdict(ok)} |")
    return lines


def many_targets(many):
    """Rows for minimize_many on the robust fits of bench/many_bench.py: each
    target beside its measured ratio or time (medians of interleaved runs)."""
    if not many or not many.get("runs"):
        return ["| minimize_many on 4,000 robust fits >= 8 x a loop over SciPy's L-BFGS-B, >= 3 x a 2-process "
                "SciPy pool; time outside fun per problem-evaluation at n = 10 < 3 us of processor time | not measured (many.json "
                "absent) | |"]
    lines = []
    for r in many["runs"]:
        same = r["same_status"] == r["rows"]
        loop, pool = r["speedup_vs_scipy_loop"], r["speedup_vs_scipy_pool2"]
        load = (f"; load {r['load_before']:.1f} to {r['load_after']:.1f}, median of {r['repeats']}"
                if "repeats" in r else "")
        lines.append(f"| minimize_many on {r['rows']:,} robust fits (n = {r['n']}) >= 8 x a loop over SciPy's "
                     f"L-BFGS-B and >= 3 x a 2-process SciPy pool, results as minimize's | {loop:.1f} x the loop "
                     f"(target 8), {pool:.1f} x the pool (target 3); statuses as minimize's: {r['same_status']} of "
                     f"{r['rows']}, largest difference in x {r['max_x_difference']:.1e}{load} | "
                     f"{verdict(loop >= 8 and pool >= 3 and same)} |")
        if r["n"] == 10:
            # The target is read as processor time (what the solver costs
            # whatever the machine's load); wall time with the workers beside it.
            m1, m2 = r["many_1"], r["many_2"]
            nan = float("nan")
            cpu1, cpu2 = (1e6 * m.get("outside_cpu_per_evaluation", nan) for m in (m1, m2))
            wall1, wall2 = (1e6 * m["outside_per_evaluation"] for m in (m1, m2))
            cpu, wall = min(cpu1, cpu2), min(wall1, wall2)
            lines.append(f"| minimize_many: time outside fun per problem-evaluation at n = 10 < 3 us of processor "
                         f"time | processor {cpu:.2f} us against the target of 3 us ({cpu1:.2f} us with 1 worker, "
                         f"{cpu2:.2f} us with 2); wall {wall:.2f} us against 3 us ({wall1:.2f} us with 1 worker, "
                         f"{wall2:.2f} us with 2){load} | processor {verdict(cpu < 3)}, wall {verdict(wall < 3)} |")
    return lines


# ----------------------------------------------------------------------------
# The run


SECTIONS = ("native", "bound", "constrained", "threads", "overhead", "threadcost", "large", "many", "safeguards")


class Run:
    """The results of one `make bench` run: each section's results, or None
    with the reason when the section did not run (its file is missing, the
    section failed, or the file is older than the run); the sections' wall
    times and the load average at the start and the end."""

    def __init__(self, results):
        self.dir = results
        path = os.path.join(results, "sections.json")
        self.sections = load(path) if os.path.exists(path) else None
        self.data, self.why = {}, {}
        for name in SECTIONS:
            self.data[name], self.why[name] = self._read(name)
        # Scaled sets run apart (constrained_bench.py --scaled-only, saved as
        # constrained_scaled*.json) join a main run that left them out.
        main = self.data["constrained"]
        for path in sorted(glob.glob(os.path.join(results, "constrained_scaled*.json"))):
            scaled, _ = self._read(os.path.basename(path)[:-len(".json")])
            if main is None or not scaled:
                continue
            for key, rows in scaled["scaled"].items():
                if key not in main.setdefault("scaled", {}):
                    main["scaled"][key] = rows
                    main.setdefault("scaled_sets", {})[key] = scaled.get("scaled_sets", {}).get(key, {})

    def entry(self, name):
        if self.sections is None:
            return None
        return next((e for e in self.sections["sections"] if e["name"] == name), None)

    def _read(self, name):
        path = os.path.join(self.dir, f"{name}.json")
        if not os.path.exists(path):
            return None, f"not run (no {name}.json)"
        entry = self.entry(name)
        if entry is not None and entry["status"]:
            return None, f"not run (the section failed, exit status {entry['status']})"
        if self.sections is not None and entry is None:
            started = datetime.datetime.strptime(self.sections["started"], "%Y-%m-%d %H:%M:%S").timestamp()
            if os.path.getmtime(path) < started:
                return None, f"not run (not part of this run; {name}.json is from an earlier one)"
        return load(path), ""

    def machine(self):
        for name in ("bound", "constrained", "safeguards"):
            if self.data[name] and "machine" in self.data[name]:
                return self.data[name]["machine"]
        return {}

    def load_and_times(self):
        """A paragraph: the load at the start and the end, each section's wall time and the total."""
        if self.sections is None:
            return "Wall times and load not recorded (no sections.json: the sections were run by hand).\n"
        fmt = lambda v: "?" if v is None else f"{v:.2f}"
        times = ", ".join(f"{e['name']} {e['seconds'] / 60:.1f} min" + (" (failed)" if e["status"] else "")
                          for e in self.sections["sections"])
        total = self.sections.get("total_seconds", 0.0)
        text = (f"Load average (1 minute) at the start of the run ({self.sections['started']}): "
                f"{fmt(self.sections.get('load_start'))}; at its end: {fmt(self.sections.get('load_end'))}. "
                f"Wall time per section: {times}; total {total / 60:.1f} min.\n")
        # A section run again later (on a quieter machine, or after a change
        # it measures) replaces its entry: say which commit and load it had.
        commits = {e.get("commit") for e in self.sections["sections"]} - {None}
        if len(commits) > 1:
            text += ("\nThe sections did not all run on the same commit: " + "; ".join(
                f"{e['name']} on {e.get('commit', '?')} (load {fmt(e.get('load_before'))} to "
                f"{fmt(e.get('load_after'))})" for e in self.sections["sections"]) + ".\n")
        return text


def not_run_row(target, why):
    return f"| {target} | {why} | - |"


# ----------------------------------------------------------------------------
# The constrained targets: every solver against IPOPT, per set


CONSTRAINED_SETS = (("hs", "Hock–Schittkowski"), ("literature", "literature"), ("tune", "generated, tuning seeds"),
                    ("held-out", "generated, held-out seeds"), ("scaled-hs", "scaled Hock–Schittkowski"),
                    ("scaled-literature", "scaled literature"))
MOST_EVALUATIONS = 20_000
EVALUATIONS_OVER_IPOPT = 2.0
TIME_OVER_IPOPT = 0.35
HS_SOLVED = 61


def constrained_sets(constrained):
    """The problem sets of the constrained section by key: rows with one
    result per solver."""
    scaled = constrained.get("scaled", {})
    sets = {"hs": constrained.get("hs"), "literature": constrained.get("literature"),
            "tune": scaled.get("tune"), "held-out": scaled.get("held-out"),
            "scaled-hs": scaled.get("hs"), "scaled-literature": scaled.get("literature")}
    return {key: rows for key, rows in sets.items() if rows}


def geometric_mean(values):
    values = [v for v in values if v > 0 and math.isfinite(v)]
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else float("nan")


def against_ipopt(rows, names):
    """Per solver: solved, false successes (success claimed at a point the
    rule rejects), median evaluations over its own solves, the most
    evaluations of a solve, and over the problems it and IPOPT both solve the
    median of its evaluations / IPOPT's and the geometric mean of its time /
    IPOPT's."""
    figures = {}
    for name in names:
        own = [r for r in rows if r[name]["success"]]
        both = [r for r in own if "IPOPT" in r and r["IPOPT"]["success"]]
        figures[name] = {
            "solved": len(own), "total": len(rows),
            "false": sum(bool(r[name].get("claimed")) and not r[name]["success"] for r in rows),
            "median_ev": median([r[name]["fevals"] for r in own]),
            "most_ev": max((r[name]["fevals"] for r in own), default=0),
            "both": len(both),
            "ev_ratio": median([r[name]["fevals"] / max(r["IPOPT"]["fevals"], 1) for r in both]),
            "time_ratio": geometric_mean([r[name]["seconds"] / r["IPOPT"]["seconds"] for r in both]),
            "time": geometric_mean([max(r[name]["seconds"], 1e-6) for r in rows]),
        }
    return figures


def solvers_of(rows):
    return [name for name in HS_SOLVERS if name in rows[0] and isinstance(rows[0][name], dict)]


def against_ipopt_table(rows):
    names = solvers_of(rows)
    figures = against_ipopt(rows, names)
    ipopt = "IPOPT" in names
    L = ["| solver | solved | false successes | median ev (own solves) | most ev in a solve | "
         "ev / IPOPT's (median, both solve) | time / IPOPT's (geo-mean, both solve) | geo-mean time (all) |",
         "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"]
    for name in names:
        x = figures[name]
        vs = (f"{fmt_ratio(x['ev_ratio'])} ({x['both']}) | {fmt_ratio(x['time_ratio'])}" if ipopt
              else "IPOPT not installed | -")
        L.append(f"| {name} | {x['solved']}/{x['total']} | {x['false']} | {x['median_ev']:.0f} | {x['most_ev']} | "
                 f"{vs} | {fmt_time(x['time'])} |")
    L.append("")
    return L


def constrained_issue_targets(constrained, why):
    """The rows of the constrained targets: for minimize (ours) and the plain
    algorithm, on every set, next to what the run measured."""
    targets = [f"HS: at least {HS_SOLVED} of 62 solved through minimize",
               "no false success, every set",
               f"evaluations / IPOPT's per problem both solve: median <= {EVALUATIONS_OVER_IPOPT:g}, every set",
               f"no solve above {MOST_EVALUATIONS:,} evaluations",
               f"time / IPOPT's per problem both solve: geometric mean about {TIME_OVER_IPOPT} (<= {TIME_OVER_IPOPT}), "
               "every set"]
    if constrained is None:
        return [not_run_row(t, why) for t in targets]
    sets = constrained_sets(constrained)
    figures = {key: against_ipopt(rows, [n for n in ("ours", "ours (plain)") if n in solvers_of(rows)])
               for key, rows in sets.items()}
    labels = dict(CONSTRAINED_SETS)
    have_ipopt = installed(constrained, "IPOPT")

    def cells(measure, show):
        parts = []
        for key, _ in CONSTRAINED_SETS:
            if key not in figures:
                parts.append(f"{labels[key]}: not run")
                continue
            f = figures[key]
            plain = f" (plain {show(f['ours (plain)'])})" if "ours (plain)" in f else ""
            parts.append(f"{labels[key]}: {show(f['ours'])}{plain}")
        ok = all(measure(f["ours"]) for f in figures.values())
        return "; ".join(parts), ok

    rows = []
    hs = figures.get("hs")
    if hs:
        plain = f" (plain: {hs['ours (plain)']['solved']})" if "ours (plain)" in hs else ""
        rows.append(f"| {targets[0]} | {hs['ours']['solved']} of {hs['ours']['total']}{plain} | "
                    f"{verdict(hs['ours']['solved'] >= HS_SOLVED)} |")
    else:
        rows.append(not_run_row(targets[0], "not run (no Hock–Schittkowski results)"))
    text, ok = cells(lambda x: x["false"] == 0, lambda x: str(x["false"]))
    rows.append(f"| {targets[1]} | {text} | {verdict(ok)} |")
    if have_ipopt:
        text, ok = cells(lambda x: x["ev_ratio"] <= EVALUATIONS_OVER_IPOPT, lambda x: fmt_ratio(x["ev_ratio"]))
        rows.append(f"| {targets[2]} | {text} | {verdict(ok)} |")
    else:
        rows.append(not_run_row(targets[2], "IPOPT not installed"))
    text, ok = cells(lambda x: x["most_ev"] <= MOST_EVALUATIONS, lambda x: f"{x['most_ev']:,}")
    rows.append(f"| {targets[3]} (the most a successful solve took; every solver is stopped at "
                f"{constrained['settings']['budget']} + {constrained['settings']['budget_per_variable']} n) | "
                f"{text} | {verdict(ok)} |")
    if have_ipopt:
        text, ok = cells(lambda x: x["time_ratio"] <= TIME_OVER_IPOPT, lambda x: fmt_ratio(x["time_ratio"]))
        rows.append(f"| {targets[4]} | {text} | {verdict(ok)} |")
    else:
        rows.append(not_run_row(targets[4], "IPOPT not installed"))
    return rows


def constrained_sets_section(constrained):
    """Every set of the constrained section: each solver against IPOPT."""
    sets = constrained_sets(constrained)
    facts = constrained.get("scaled_sets", {})
    cs = constrained.get("settings", {})
    L = ["### Every solver against IPOPT, set by set\n",
         f"Same success rule and the same evaluation budget ({cs.get('budget')} + {cs.get('budget_per_variable')} n "
         "evaluations of f) for every solver, all in the same run. *False successes*: success claimed at a point the "
         "rule rejects. The ratios to IPOPT are taken per problem over the problems the solver and IPOPT both "
         "solve (how many in parentheses), then the median (evaluations) or the geometric mean (time). Times of "
         f"the Hock–Schittkowski set are medians of {cs.get('repeats')} alternating repeats; the other sets run "
         "once.\n"]
    sampled = [key for key, f in facts.items() if f.get("sampled")]
    if sampled:
        parts = ", ".join(f"{key} {facts[key]['run']} of {facts[key]['of']} ({facts[key]['per_kind']} of each kind: "
                          f"{', '.join(facts[key]['kinds'])})" for key in sampled)
        L.append(f"The generated and scaled sets run as a fixed sample, stratified by kind of scaling and drawn "
                 f"with a seed per set (`constrained_bench.py`, SAMPLE_PER_KIND and SAMPLE_SEEDS): {parts}. "
                 f"`make bench BENCH_CONSTRAINED_FLAGS=--all-scaled` solves every problem. Every peer runs on "
                 f"every sampled problem.\n")
    for key, label in CONSTRAINED_SETS:
        if key not in sets:
            L.append(f"{label}: not run.\n")
            continue
        L.append(f"{label} ({len(sets[key])} problems):\n")
        L.extend(against_ipopt_table(sets[key]))
    return L


# ----------------------------------------------------------------------------
# The page


def bound_figures(bound):
    brows = bound["rows"]
    t_by_n = {}
    for r in brows:
        key = r["n"] if r["group"] == "scalable" and r["n"] >= 10_000 else ("<=100")
        t_by_n.setdefault(key, []).append(r["ours"]["seconds"] / r["scipy"]["seconds"])
    return {
        "brows": brows,
        "solved_ours": sum(bool(r["ours"]["success"]) for r in brows),
        "solved_scipy": sum(bool(r["scipy"]["success"]) for r in brows),
        "ev_ratio_all": median([r["ours"]["evaluations"] / r["scipy"]["evaluations"] for r in brows]),
        "ev_ratio_both": median([r["ours"]["evaluations"] / r["scipy"]["evaluations"] for r in brows
                                 if r["ours"]["success"] and r["scipy"]["success"]]),
        "t_small": median([r["ours"]["seconds"] / r["scipy"]["seconds"] for r in brows if r["n"] <= 100]),
        "t_large": median([r["ours"]["seconds"] / r["scipy"]["seconds"] for r in brows if r["n"] >= 10_000]),
        "t_by_n": t_by_n,
    }


def bound_targets(bound, why):
    if bound is None:
        return [not_run_row("bound set: median evaluations ours/SciPy <= 1.0", why),
                not_run_row("bound set: at least as many solved as SciPy", why),
                not_run_row("wall time ours/SciPy <= 0.33 for n <= 100 (median)", why),
                not_run_row("wall time ours/SciPy <= 1.0 for n >= 1e4 (median)", why)]
    b = bound_figures(bound)
    brows, t_by_n = b["brows"], b["t_by_n"]
    return [f"| bound set: median evaluations ours/SciPy <= 1.0 | {b['ev_ratio_all']:.2f} over all {len(brows)} "
            f"problems ({b['ev_ratio_both']:.2f} over those both solve) | {verdict(b['ev_ratio_all'] <= 1.0)} |",
            f"| bound set: at least as many solved as SciPy | {b['solved_ours']} vs {b['solved_scipy']} of "
            f"{len(brows)} | {verdict(b['solved_ours'] >= b['solved_scipy'])} |",
            f"| wall time ours/SciPy <= 0.33 for n <= 100 (median) | {b['t_small']:.2f} | "
            f"{verdict(b['t_small'] <= 0.33)} |",
            f"| wall time ours/SciPy <= 1.0 for n >= 1e4 (median) | {b['t_large']:.2f} "
            f"(1e4: {median(t_by_n.get(10_000, [])):.2f}, 1e6: {median(t_by_n.get(1_000_000, [])):.2f}) | "
            f"{verdict(b['t_large'] <= 1.0)} |"]


def native_targets(native, why):
    if native is None:
        return [not_run_row("native time per iteration <= 1.0 x Fortran at n = 1e6 (median of the families)", why),
                not_run_row("native time per iteration <= 1.3 x Fortran at n = 2, 10 and 100", why),
                not_run_row("native time per iteration <= 6 passes over S and Y (n = 1e6, m = 10)", why)]
    nrows = native["rows"]
    stream = native["stream"]["seconds"]
    big = [r for r in nrows if r["n"] == 1_000_000]
    nat_ratio = median([r["ours"]["solver_seconds_per_iteration"] / r["fortran"]["solver_seconds_per_iteration"]
                        for r in big])
    ros_big = next((r for r in big if r["name"] == "ext. Rosenbrock"), None)
    streams_ours = ros_big["ours"]["solver_seconds_per_iteration"] / stream if ros_big else float("nan")
    streams_fortran = ros_big["fortran"]["solver_seconds_per_iteration"] / stream if ros_big else float("nan")
    streams_all = median([r["ours"]["solver_seconds_per_iteration"] / stream for r in big])
    L = [f"| native time per iteration <= 1.0 x Fortran at n = 1e6 (median of the families) | "
         f"{nat_ratio:.2f} | {verdict(nat_ratio <= 1.0)} |"]
    per_it = lambda r, who: r[who]["solver_seconds_per_iteration"]
    # The sizes the target names; Powell's function needs n divisible by 4, so
    # it runs at 4 and 8 next to the others' 2 and 10.
    groups = {"2": [r for r in nrows if r["n"] <= 4], "10": [r for r in nrows if 4 < r["n"] <= 10],
              "100": [r for r in nrows if 10 < r["n"] <= 100]}
    ratios = {k: median([per_it(r, "ours") / per_it(r, "fortran") for r in rows]) for k, rows in groups.items()}
    inverse = native.get("middle_inverse")
    small = groups["2"] + groups["10"]
    floor = (inverse["seconds"] / median([per_it(r, "fortran") for r in small])
             if inverse and small else float("nan"))
    # What the rest of our iteration costs: the full-store inverse taken out of
    # the iterations after the store filled (m of them at the start are left
    # whole, which overstates the rest a little).
    full = lambda r: max(0, r["ours"]["iterations"] - inverse["m"]) / r["ours"]["iterations"]
    rest = lambda rows: median([(per_it(r, "ours") - inverse["seconds"] * full(r)) / per_it(r, "fortran")
                                for r in rows]) if inverse else float("nan")
    measured = ", ".join(f"n = {k}: {v:.2f}" for k, v in ratios.items())
    without = ", ".join(f"{rest(rows):.2f} (n = {k})" for k, rows in groups.items())
    L.append(f"| native time per iteration <= 1.3 x Fortran at n = 2, 10 and 100 (median of the families) | "
             f"{measured}; the floor the explicit full-pivoting inverse of the 2m x 2m middle matrix sets once the "
             f"store is full: {1e6 * inverse['seconds'] if inverse else float('nan'):.1f} us, {floor:.2f} x "
             f"Fortran's whole iteration at n <= 10; our iteration without it: {without} x Fortran's | "
             f"{verdict(all(v <= 1.3 for v in ratios.values()))} |")
    L.append(f"| native time per iteration <= 6 passes over S and Y (n = 1e6, m = 10, ext. Rosenbrock) | "
             f"{streams_ours:.2f} (Fortran: {streams_fortran:.2f}; median of the families {streams_all:.2f}) | "
             f"{verdict(streams_ours <= 6.0)} |")
    return L


def threads_target(threads, why):
    if threads is None:
        return not_run_row("two threads solving with minimize: time / the same two solves in turn <= 0.7", why)
    return (f"| two threads solving n = {fmt_n(threads['n'])} with minimize: time / the same two solves in turn "
            f"<= 0.7 | {threads['ratio']:.2f} ({threads['threads_seconds']:.2f} s against "
            f"{threads['in_turn_seconds']:.2f} s, median of {threads['repeats']}) | {verdict(threads['ratio'] <= 0.7)} |")


def fast_path_targets(run):
    """The rows of the fast-path targets, each beside its ratio."""
    native, overhead = run.data["native"], run.data["overhead"]
    L = []
    if overhead is None:
        L.append(not_run_row("through Python, n <= 25: time per evaluation outside fg ours/SciPy <= 0.33",
                             run.why["overhead"]))
    else:
        L.append(overhead_target(overhead, (native or {}).get("middle_inverse")))
    if native is None:
        L.append(not_run_row("native time per iteration with the compact algebra <= 1.0 x Fortran and LBFGSpp at "
                             "n = 10 and 100", run.why["native"]))
    else:
        L.extend(algebra_targets(native))
    L.extend(large_n_targets(run.dir))
    L.extend(many_targets(run.data["many"]))
    return L


def bound_section(bound):
    b = bound_figures(bound)
    brows, solved_ours, solved_scipy = b["brows"], b["solved_ours"], b["solved_scipy"]
    ev_ratio_all, t_small, t_large = b["ev_ratio_all"], b["t_small"], b["t_large"]
    L = []
    s = bound["settings"]
    L.append("## 1. Bound-constrained problems through Python: dezovuvavu vs SciPy L-BFGS-B\n")
    L.append(f"Both get the same `fg`, start and bounds; {s['corrections']} correction pairs; projected-gradient "
             f"tolerance {s['pgtol']:g}; relative-reduction tolerance 100 x machine epsilon (SciPy `ftol` = "
             f"{s['ftol']:.3g}, our default factr); iteration limit {s['maxiter']['100']} "
             f"({s['maxiter']['1000000']} at n = 1e6), SciPy's evaluation limit out of the way. Repeats "
             f"(alternating, median time): {s['repeats']['100']} for n <= 100, {s['repeats']['10000']} at 1e4, "
             f"{s['repeats']['1000000']} at 1e6.\n")
    L.append("A problem counts as solved when the final value is within 1e-5 max(1, |f*|) of a published "
             "minimum value f* and at least 99.9 % of the way from f(x0) to it. *global* is the value listed as "
             "the minimum; *local* another minimum that the source lists for that start (MGH 2, 8, 15, 18, 27; "
             "HS 2). Problems: Moré–Garbow–Hillstrom (MGH) 1-35 with their starts and values, the "
             "Hock–Schittkowski problems with bounds only, and scalable ones at n = 2, 100, 1e4, 1e6 "
             "(extended Rosenbrock, the same with x_(2i-1) <= 0.5 (\"box\", f* = n/8), extended Powell "
             "singular, Broyden tridiagonal and banded; trigonometric only up to n = 100, where its gradient "
             "is still above the tolerance at the start).\n")
    L.append(f"Solved: **ours {solved_ours}, SciPy {solved_scipy}** of {len(brows)}. Median evaluation ratio "
             f"{ev_ratio_all:.2f}; median wall-time ratio {t_small:.2f} for n <= 100, {t_large:.2f} for "
             f"n >= 1e4.\n")
    L.append("![performance profile](performance_profile.png)\n")
    L.append("![time per solve against n](time_vs_n.png)\n")
    L.append("| problem | source | n | f* | ours: f | it | ev | time | SciPy: f | it | ev | time | ev ratio | "
             "time ratio |")
    L.append("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for r in brows:
        o, sp = r["ours"], r["scipy"]

        def cell(x):
            mark = {"global": "", "local": " (local)", "": " ✗"}[x["success"]]
            return f"{x['f']:.6g}{mark}"

        L.append(f"| {r['name']} | {r['source']} | {fmt_n(r['n'])} | {r['fstar']:.6g} | {cell(o)} | "
                 f"{o['iterations']} | {o['evaluations']} | {fmt_time(o['seconds'])} | {cell(sp)} | "
                 f"{sp['iterations']} | {sp['evaluations']} | {fmt_time(sp['seconds'])} | "
                 f"{fmt_ratio(o['evaluations'] / sp['evaluations'])} | "
                 f"{fmt_ratio(o['seconds'] / sp['seconds'])} |")
    L.append("\n✗: no published minimum reached.\n")
    same = sum(r["ours"]["evaluations"] == r["scipy"]["evaluations"] for r in brows)
    diff = [r for r in brows if "trace" in r["ours"]]
    L.append(f"On {same} of {len(brows)} problems the two take exactly as many evaluations: the same "
             f"algorithm, the same path. Where evaluations, iterations or the outcome differ (our counts from the "
             f"solver's summary):\n")
    if diff:
        L.append("| problem | ours it / ev | SciPy it / ev | our refreshes | our line-search warnings | "
                 "skipped updates |")
        L.append("| --- | ---: | ---: | ---: | ---: | ---: |")
        for r in diff:
            t = r["ours"]["trace"]
            L.append(f"| {r['name']} | {r['ours']['iterations']} / {r['ours']['evaluations']} | "
                     f"{r['scipy']['iterations']} / {r['scipy']['evaluations']} | {t['refreshes']} | "
                     f"{t['line_search_warnings']} | {t['skipped_updates']} |")
        L.append("")
    refreshed = [r["name"] for r in diff if r["ours"]["trace"]["refreshes"]]
    L.append("Our step search treats a MINPACK warning (\"ROUNDING ERRORS PREVENT PROGRESS\", \"XTOL TEST "
             "SATISFIED\") as a failed search (`lbfgsbStepSearch.cpp`, `csave == WARNING` returns 4): the "
             "solver then drops its correction pairs and restarts from steepest descent (\"refresh\"), and "
             "with no pairs stored it stops with SUBOPTIMAL; the Fortran code (and SciPy's port of it) accepts "
             "the step the search ended with. "
             + (f"Here that happened on {', '.join(refreshed)}. " if refreshed else "")
             + "Where no refresh shows, the paths part by rounding alone (we apply the middle matrix "
             "through an explicit inverse, the Fortran code through triangular factors), which the badly "
             "scaled problems amplify.\n")

    return L


def native_section(native):
    nrows = native["rows"]
    stream = native["stream"]["seconds"]
    L = []
    L.append("## 2. Native: C++ LBFGSB vs the Fortran L-BFGS-B 3.0\n")
    L.append(f"bench/nativeCompare.cpp solves the scalable problems with both in one process, alternating "
             f"(m = {native['corrections']}, pgtol {native['pgtol']:g}, factr {native['factr']:g}); the Fortran "
             f"code is driven through `setulb`. Time per iteration is the solver's own: wall time minus time "
             f"in the objective, over iterations; medians of the repeats (at least 5, 2 at n = 1e6; small "
             f"problems repeat for 0.3 s). One pass over S and Y (n = 1e6, m = 10, 160 MB) takes "
             f"{stream * 1e3:.2f} ms here.\n")
    L.append("| problem | n | ours it | ev | µs/it | Fortran it | ev | µs/it | ratio | ours passes of S,Y | "
             "Fortran passes |")
    L.append("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for r in nrows:
        o, fo = r["ours"], r["fortran"]
        po = o["solver_seconds_per_iteration"]
        pf = fo["solver_seconds_per_iteration"]
        streams = (f"{po / stream:.2f} | {pf / stream:.2f}" if r["n"] == 1_000_000 else "- | -")
        L.append(f"| {r['name']} | {fmt_n(r['n'])} | {o['iterations']} | {o['evaluations']} | {po * 1e6:.1f} | "
                 f"{fo['iterations']} | {fo['evaluations']} | {pf * 1e6:.1f} | {fmt_ratio(po / pf)} | {streams} |")
    L.append("")

    return L


def matrix_free_section(constrained):
    mf = constrained["matrix_free"]
    L = ["### A large matrix-free problem\n"]
    first = mf[0]
    L.append(f"bench/matrix_free.py: minimise sum 1/2 (x_i - a_i)^2 + 1/4 x_i^4 subject to m equalities "
             f"P C (x + 0.1 x^3) = b and 0 <= x <= 1, C the orthonormal DCT-II and P a choice of m of its rows: "
             f"J(x) is dense (m n entries) but J^T v is one inverse DCT. The data are built from a chosen KKT "
             f"point, so f* is known. Each solver runs in its own process, limited to "
             f"{first['limit']:.0f} s and {constrained['settings']['matrix_free']['memory_GB']} GB of address "
             f"space; SciPy's methods get the dense Jacobian (the m x n matrix, scaled per evaluation).\n")
    L.append("| solver | n | m | finished | time used | iterates seen | rel. error of f | violation | note |")
    L.append("| --- | ---: | ---: | --- | ---: | ---: | ---: | ---: | --- |")
    notes = {"trust-constr": "default quasi-Newton Hessians, with the bounds",
             "trust-constr-hess": "exact (diagonal) Hessians, bounds dropped (inactive at x*)",
             "SLSQP": "", "ours": "only J^T v"}
    for r in mf:
        note = notes.get(r["solver"], "")
        if r["error"]:
            note = (note + "; " if note else "") + "stopped: " + r["error"][:120]
        elif not r["finished"]:
            note = (note + "; " if note else "") + f"killed at the {r['limit']:.0f} s limit"
        if r.get("setup"):
            note += f" (forming the dense P C took {r['setup']:.1f} s)"
        L.append(f"| {r['solver']} | {r['n']} | {r['m']} | {'yes' if r['finished'] else 'no'} | "
                 f"{r['last_t']:.2f} s | {r['iterates']} | {r['rel_error']:.1e} | {r['violation']:.1e} | {note} |")
    L.append("\n![matrix-free progress](matrix_free.png)\n")
    return L


def main():
    results, bench = sys.argv[1], sys.argv[2]
    run = Run(results)
    bound, native, constrained = run.data["bound"], run.data["native"], run.data["constrained"]
    safeguards = run.data["safeguards"]

    if bound:
        performance_profile(bound["rows"], os.path.join(bench, "performance_profile.png"))
        if native:
            time_vs_n(bound["rows"], native["rows"], os.path.join(bench, "time_vs_n.png"))
    if constrained and constrained.get("matrix_free"):
        matrix_free_plot(constrained["matrix_free"], os.path.join(bench, "matrix_free.png"))

    m = run.machine()
    L = []
    L.append("# Benchmarks\n")
    L.append("Generated by `make bench` (bench/report.py); do not edit by hand. None of these is a test, "
             "and CI does not run them.\n")
    if not m:
        L.append("No section recorded the machine.\n")
    else:
        L.append(f"Run on {m.get('date')}: {m.get('cpu')}, {m.get('cores')} cores, {m.get('memory_GiB')} GiB, "
                 f"{m.get('os')}; Python {m.get('python')}, NumPy {m.get('numpy')}, SciPy {m.get('scipy')}, "
                 f"matplotlib {m.get('matplotlib')}, dezovuvavu {m.get('dezovuvavu')} "
                 f"(commit {m.get('dezovuvavu_commit')}, installed package); Fortran L-BFGS-B 3.0 from Debian's "
                 f"liblbfgsb0 {package_version('liblbfgsb0')}, BLAS {blas()}; C++ built with "
                 f"{(native or {}).get('compiler', 'g++')} -O3 (CMake Release), Eigen {(native or {}).get('eigen', '?')}.\n")
    L.append(run.load_and_times())
    L.append("All ratios compare two solvers measured in the same run and the same process, alternating; the "
             "machine is shared (two cores, other builds running), so single timings are noisy and only the "
             "medians over repeats are reported. NumPy's and SciPy's OpenBLAS run with one thread "
             "(OPENBLAS_NUM_THREADS=1) so that idle BLAS threads do not spin against the other work. Ratios are "
             "ours / theirs: below 1 means we are cheaper.\n")

    L.append("## Targets\n")
    L.append("### The fast path\n")
    L.append("| target | measured | |")
    L.append("| --- | --- | --- |")
    L.extend(fast_path_targets(run))
    L.append("")
    L.append("### Constrained problems: minimize and the plain algorithm against IPOPT\n")
    L.append("Ours is `minimize` (safeguards on); \"plain\" the algorithm with `safeguards=False`, in brackets. "
             "The verdict is minimize's. Tables per set and per solver in part 3.\n")
    L.append("| target | measured | |")
    L.append("| --- | --- | --- |")
    L.extend(constrained_issue_targets(constrained, run.why["constrained"]))
    L.append("")
    L.append("### Earlier targets\n")
    L.append("| target | measured | |")
    L.append("| --- | --- | --- |")
    L.extend(bound_targets(bound, run.why["bound"]))
    L.extend(safeguards_targets(safeguards))
    L.extend(native_targets(native, run.why["native"]))
    L.append(threads_target(run.data["threads"], run.why["threads"]))
    if constrained:
        L.extend(constrained_targets(constrained, hs_figures(constrained)))
    L.append("")

    L.extend(bound_section(bound) if bound else
             ["## 1. Bound-constrained problems through Python: dezovuvavu vs SciPy L-BFGS-B\n",
              run.why["bound"].capitalize() + ".\n"])
    L.extend(native_section(native) if native else
             ["## 2. Native: C++ LBFGSB vs the Fortran L-BFGS-B 3.0\n", run.why["native"].capitalize() + ".\n"])
    if constrained:
        L.extend(constrained_section(constrained, hs_figures(constrained)))
        if constrained.get("matrix_free"):
            L.extend(matrix_free_section(constrained))
    else:
        L.append("## 3. Constrained problems: augmented Lagrangian vs SLSQP, trust-constr, NLopt's AUGLAG and IPOPT\n")
        L.append(run.why["constrained"].capitalize() + ".\n")

    L.extend(safeguards_section(safeguards))
    L.append(PROFILE_NOTES)
    L.append(PROFILE_COMMANDS)
    L.append("## Files\n")
    L.append("- `bound_problems.py`, `bound_bench.py`: part 1. `nativeCompare.cpp`, `scalableProblems.hpp`: part 2 "
             "(built with `-DMIVO_BUILD_BENCH=ON`; links Debian's liblbfgsb). `hs_problems.py`, "
             "`large_constrained.py`, `matrix_free.py`, `constrained_bench.py`: part 3 (NLopt and cyipopt optional). "
             "`report.py`: this page and the plots. "
             "`iterationCost.cpp`: time per iteration at n = 1e6 against one pass over S and Y.")
    L.append("- `safeguards_bench.py`: part 4, through `minimize` (imports the problems and settings of part 1).")
    L.append("- `stepperFootprint.cpp`: the memory one `LBFGSBStepper` holds, its size and every heap block its "
             "constructor allocates (`stepperFootprint 10 10`).")
    L.append("- `lockstepCost.cpp`: processor time per evaluation inside the steppers when 200, 1,000 and 4,000 small "
             "robust fits advance in lockstep as `minimize_many` advances them, the same problems repeated so that "
             "only the size of the steppers' state changes, each without and with the state of the stepper two places "
             "ahead prefetched as `minimize_many` does (`lockstepCost 10 5`; further arguments: the problem counts).")
    L.append("- `benchutil.py`: helpers of the Python benchmarks; run by `make bench` around each section, it "
             "records the section's wall time, exit status and the load in `sections.json`.")
    L.append("- Raw results and solver logs: `build-bench/results/` (not kept in git).\n")
    with open(os.path.join(bench, "README.md"), "w") as f:
        f.write("\n".join(L))


if __name__ == "__main__":
    main()
