#pragma once

// Moré–Thuente safeguarded step search with reverse communication.
//
// The routine finds a step stp > 0 along a descent direction that satisfies the
// strong Wolfe conditions for phi(stp) = f(x + stp d):
//     phi(stp) <= phi(0) + ftol stp phi'(0)       (sufficient decrease)
//     |phi'(stp)| <= gtol |phi'(0)|               (curvature)
// It never evaluates phi itself. The caller sets task = START with f = phi(0),
// g = phi'(0) < 0 and stp the first trial step; while the routine answers FG,
// the caller evaluates phi and phi' at the returned stp and calls again with the
// task unchanged. The search ends with CONVERGENCE, WARNING or ERROR.
//
// Differences from the published MINPACK-2 routine: a five-valued task code;
// messages on standard error; a sufficiently decreasing trial at stpmax counts
// as convergence; and the convergence test tolerates an excess of
// 1e-6 (|ftest| + 1) over the sufficient-decrease bound.
//
// The search state persists between calls in thread-local storage: searches on
// different threads are independent, while on one thread a START always
// reinitialises the single search of that thread.

enum TaskType { START, ERROR, FG, WARNING, CONVERGENCE };

void dcsrch(double& f, double& g, double& stp, const double ftol, const double gtol, const double xtol,
            const double stpmin, const double stpmax, TaskType& task);

// One safeguarded step: updates the interval of uncertainty (stx, fx, dx),
// (sty, fy, dy) and brackt from the trial (stp, fp, dp), and replaces stp by
// the next trial step.
void dcstep(double& stx, double& fx, double& dx, double& sty, double& fy, double& dy, double& stp, double fp,
            double dp, bool& brackt, const double stpmin, const double stpmax);
