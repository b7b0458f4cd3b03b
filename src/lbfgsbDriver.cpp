// The iteration driver of LBFGSB: start point, stopping rules, progress table.

#include "lbfgsb.hpp"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

namespace {

// Largest absolute entry; 0 for a problem without variables.
Scalar infinityNorm(const Vector& v) { return v.size() > 0 ? v.lpNorm<Eigen::Infinity>() : 0.0; }

} // namespace

SolverStatus LBFGSB::solve()
{
    // Without a finite gradient at a feasible start there is no projected
    // gradient to report: NaN says so, instead of leaving stale or unset values.
    constexpr Scalar notANumber = std::numeric_limits<Scalar>::quiet_NaN();
    if (!initFeasible()) {
        _projectedGradient.fill(notANumber);
        std::cout << "Problem is not feasible." << std::endl;
        return INFEASIBLE;
    }

    _funEval = 1;
    _mivoNLP.functionValueAndGradient(_x.data(), _f, _g.data());
    if (hasNanInf(_f) || hasNanInf(_g)) {
        _projectedGradient.fill(notANumber);
        std::printf("encountered INF or NAN in function value or gradient\n");
        return INIT_POINT_ERROR;
    }

    projectedGradient();
    if (infinityNorm(_projectedGradient) < _tol) {
        std::cout << "already optimal" << std::endl;
        return SOLVED;
    }

    if (_verbose)
        std::printf("\n%8s %8s %14s %14s %14s\n", "Iteration", "FunEval", "Step Length", "FunValue", "Proj.Grad.");

    _iter = 1;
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
            std::printf("encountered INF or NAN internally in solver\n");
            return NUM_ERROR;
        }

        Scalar stp = 0;
        const int ls = lineSearchMT(deltaX, _iter, stp);
        if (ls == 4) {
            if (_S.cols() == 0) return SUBOPTIMAL;
            // The quasi-Newton model misled the search: forget it and repeat the
            // iteration from steepest descent. The failed search is not counted.
            refresh();
            std::cout << "refresh() called\n" << std::flush;
            --_funEval;
            continue;
        }

        const Scalar deltaF = helper();
        const Scalar pgNorm = infinityNorm(_projectedGradient);
        if (_verbose) std::printf(" %8zu %8zu %14.5g %14.5E %14.5E\n", _iter, _funEval, stp, _fNew, pgNorm);

        if (ls == 2) {
            if (_verbose) std::printf("Problem seems unbounded\n");
            return UNBOUNDED;
        }
        if (pgNorm < _tol) {
            if (_verbose) std::printf("Directional derivative below tol\n");
            return SOLVED;
        }
        if (deltaF < _tolFun) {
            if (_verbose) std::printf("Change in function value below tolFun\n");
            return SOLVED;
        }
        if (_iter >= _maxIter) {
            if (_verbose) std::printf("Maximum iteration count reached\n");
            return SUBOPTIMAL;
        }
        if (_mivoNLP.callback(_x.data())) {
            if (_verbose) std::printf("Stopped by callback\n");
            return CALLBACK_STOP;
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
