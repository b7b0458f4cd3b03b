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
// The state of a search lives in a MoreThuenteSearch object: searches on
// different objects are independent, and a START reinitialises the object's
// search. Messages go to the object's output sink, on the standard-error channel.

#include <dezovuvavu/outputSink.hpp>
#include <dezovuvavu/solveSummary.hpp>

namespace dezovuvavu::detail {

enum class TaskType { START, ERROR, FG, WARNING, CONVERGENCE };

class MoreThuenteSearch {
public:
    explicit MoreThuenteSearch(OutputSink& output = consoleSink()) : _output(&output) {}

    void dcsrch(double& f, double& g, double& stp, const double ftol, const double gtol, const double xtol,
                const double stpmin, const double stpmax, TaskType& task);

    // After a WARNING: which test stopped the search (the last one to fire).
    SearchFailure warning() const { return _warning; }

private:
    void start(double f, double g, double stp, double ftol, double gtol, double xtol, double stpmin, double stpmax,
               TaskType& task);
    void startError(const char* message, TaskType& task);
    void warn(SearchFailure reason, const char* message, TaskType& task);

    OutputSink* _output;
    SearchFailure _warning = SearchFailure::NONE;
    // Interval of uncertainty and bookkeeping of the search in progress.
    bool _brackt = false;
    int _stage = 1;
    double _finit = 0.0;
    double _ginit = 0.0;
    double _gtest = 0.0;
    double _stx = 0.0, _fx = 0.0, _gx = 0.0;
    double _sty = 0.0, _fy = 0.0, _gy = 0.0;
    double _stmin = 0.0, _stmax = 0.0;
    double _width = 0.0, _width1 = 0.0;
};

// One safeguarded step: updates the interval of uncertainty (stx, fx, dx),
// (sty, fy, dy) and brackt from the trial (stp, fp, dp), and replaces stp by
// the next trial step.
void dcstep(double& stx, double& fx, double& dx, double& sty, double& fy, double& dy, double& stp, double fp,
            double dp, bool& brackt, const double stpmin, const double stpmax);

} // namespace dezovuvavu::detail
