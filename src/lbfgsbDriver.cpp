// The iteration driver of LBFGSB: start point, stopping rules, progress table.

#include "lbfgsb.hpp"

#include <cmath>
#include <limits>

namespace {

// Largest absolute entry; 0 for a problem without variables.
Scalar infinityNorm(const Vector& v) { return v.size() > 0 ? v.lpNorm<Eigen::Infinity>() : 0.0; }

} // namespace

SolverStatus LBFGSB::solve()
{
    LBFGSBSummary& summary = _summary;
    summary = LBFGSBSummary();
    bool iterating = false;
    const auto finish = [&](SolverStatus status, StopReason reason) {
        summary.status = status;
        summary.reason = reason;
        summary.iterations = iterating ? _iter : 0;
        return status;
    };

    // Without a finite gradient at a feasible start there is no projected
    // gradient to report: NaN says so, instead of leaving stale or unset values.
    constexpr Scalar notANumber = std::numeric_limits<Scalar>::quiet_NaN();
    if (!initFeasible()) {
        _projectedGradient.fill(notANumber);
        _output->write(Channel::standardOutput, "Problem is not feasible.\n", true);
        return finish(INFEASIBLE, StopReason::INFEASIBLE_BOUNDS);
    }

    _funEval = 1;
    summary.evaluations = 1;
    _mivoNLP.functionValueAndGradient(_x.data(), _f, _g.data());
    if (hasNanInf(_f) || hasNanInf(_g)) {
        _projectedGradient.fill(notANumber);
        _output->write(Channel::standardOutput, "encountered INF or NAN in function value or gradient\n", false);
        return finish(INIT_POINT_ERROR, StopReason::NON_FINITE_START);
    }

    projectedGradient();
    summary.projectedGradientNorm = infinityNorm(_projectedGradient);
    if (summary.projectedGradientNorm < _tol) {
        _output->write(Channel::standardOutput, "already optimal\n", true);
        return finish(SOLVED, StopReason::OPTIMAL_START);
    }

    if (_verbose)
        writeFormatted(*_output, Channel::standardOutput, false, "\n%8s %8s %14s %14s %14s\n", "Iteration", "FunEval",
                       "Step Length", "FunValue", "Proj.Grad.");

    const auto say = [&](const char* line) {
        if (_verbose) _output->write(Channel::standardOutput, line, false);
    };
    _iter = 1;
    iterating = true;
    for (;;) {
        _workingSetOld = _workingSet;
        if (_constrained || _iter == 1) {
            cauchyPoint();
        } else {
            // Without finite bounds the projected path is the steepest-descent
            // ray, and the subspace step below covers it: start from x itself.
            _xCP = _x;
            _c.setZero(2 * _S.cols());
        }
        formK();
        subsm();

        const Vector deltaX = _xSubspace - _x;
        if (hasNanInf(deltaX)) {
            _output->write(Channel::standardOutput, "encountered INF or NAN internally in solver\n", false);
            return finish(NUM_ERROR, StopReason::NON_FINITE_DIRECTION);
        }

        Scalar stp = 0;
        const int ls = lineSearchMT(deltaX, _iter, stp);
        if (ls == 4) {
            if (_S.cols() == 0) return finish(SUBOPTIMAL, StopReason::LINE_SEARCH_FAILED);
            // The quasi-Newton model misled the search: forget it and repeat the
            // iteration from steepest descent. The failed search is not counted.
            refresh();
            ++summary.refreshes;
            _output->write(Channel::standardOutput, "refresh() called\n", true);
            --_funEval;
            continue;
        }

        const Scalar deltaF = helper();
        const Scalar pgNorm = infinityNorm(_projectedGradient);
        summary.projectedGradientNorm = pgNorm;
        if (_verbose)
            writeFormatted(*_output, Channel::standardOutput, false, " %8zu %8zu %14.5g %14.5E %14.5E\n", _iter,
                           _funEval, stp, _fNew, pgNorm);

        if (ls == 2) {
            say("Problem seems unbounded\n");
            return finish(UNBOUNDED, StopReason::UNBOUNDED_DIRECTION);
        }
        if (pgNorm < _tol) {
            say("Directional derivative below tol\n");
            return finish(SOLVED, StopReason::PROJECTED_GRADIENT);
        }
        if (deltaF < _tolFun) {
            say("Change in function value below tolFun\n");
            return finish(SOLVED, StopReason::RELATIVE_REDUCTION);
        }
        if (_iter >= _maxIter) {
            say("Maximum iteration count reached\n");
            return finish(SUBOPTIMAL, StopReason::ITERATION_LIMIT);
        }
        if (_mivoNLP.callback(_x.data())) {
            say("Stopped by callback\n");
            return finish(CALLBACK_STOP, StopReason::CALLBACK);
        }
        updateB();
        ++_iter;
    }
}

// pg = x - P(x - g): zero where a variable sits at a bound and the gradient
// points out of the box, g itself far from the bounds.
void LBFGSB::projectedGradient()
{
    _projectedGradient = _g.cwiseMax(_x - _ub).cwiseMin(_x - _lb);
}

Scalar LBFGSB::helper()
{
    _s = _xNew - _x;
    _x.swap(_xNew);
    _y = _gNew - _g;
    const Scalar deltaF = (_f - _fNew) / (std::fabs(_fNew) + 1);
    _f = _fNew;
    _g.swap(_gNew);
    projectedGradient();
    return deltaF;
}
