// Step search of LBFGSB along the direction of the subspace minimisation.

#include "lbfgsb.hpp"
#include "lineSearch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr Scalar big = 1e10;        // largest step along a direction no bound limits
constexpr Scalar bigMinus = -1e100; // a trial value below this means unbounded
constexpr Scalar ftol = 0.001;
constexpr Scalar gtol = 0.9;
constexpr Scalar xtol = 0.1;
constexpr Scalar stpmin = 0.0;
constexpr int passLimit = 19;
constexpr int recoveryLimit = 31;

} // namespace

// Results: 0 an acceptable step, 2 unbounded decrease, 4 failure.
int LBFGSB::lineSearchMT(const Vector& deltaX, size_t iter, Scalar& stp)
{
    constexpr Scalar infinity = std::numeric_limits<Scalar>::infinity();
    const Index n = _x.size();
    const Scalar dnorm = deltaX.norm();

    // Largest step that keeps x + stp deltaX inside the box.
    Scalar stpmx = big;
    if (_constrained) {
        for (Index i = 0; i < n; ++i) {
            if (_lb[i] == -infinity && _ub[i] == infinity) continue;
            const Scalar a1 = deltaX[i];
            if (a1 < 0 && _lb[i] != -infinity) {
                const Scalar a2 = _lb[i] - _x[i];
                if (a2 >= 0)
                    stpmx = 0;
                else if (a1 * stpmx < a2)
                    stpmx = a2 / a1;
            } else if (a1 > 0 && _ub[i] != infinity) {
                const Scalar a2 = _ub[i] - _x[i];
                if (a2 <= 0)
                    stpmx = 0;
                else if (a1 * stpmx > a2)
                    stpmx = a2 / a1;
            }
        }
        if (iter == 1) stpmx = std::min<Scalar>(1, stpmx);
    }

    // The first direction is unscaled steepest descent: try a step of unit length.
    stp = (iter == 1 && !_boxed) ? std::min(1 / dnorm, stpmx) : 1;

    _gNew = _g;
    _fNew = _f;
    TaskType csave = START;
    Scalar gd = deltaX.dot(_gNew);
    if (gd >= 0) {
        writeFormatted(*_output, Channel::standardError, true, "ascent direction in projection gd = %g\n", gd);
        _summary.searchFailure = SearchFailure::ASCENT_DIRECTION;
        return 4;
    }

    for (int pass = 0; pass < passLimit; ++pass) {
        _search.dcsrch(_fNew, gd, stp, ftol, gtol, xtol, stpmin, stpmx, csave);
        // A rejected start has been reported on standard error; the failed
        // search lets the driver fall back instead of ending the process.
        if (csave == ERROR) {
            _summary.searchFailure = SearchFailure::INVALID_START;
            return 4;
        }
        if (csave == CONVERGENCE) return stp == big ? 2 : 0;
        if (csave == WARNING) {
            _output->write(Channel::standardOutput, "Warning\n", false);
            ++_summary.lineSearchWarnings;
            _summary.searchFailure = _search.warning();
            return 4;
        }

        _xNew = _x + stp * deltaX;
        if (_constrained) projectFeasible(_xNew);
        _mivoNLP.functionValueAndGradient(_xNew.data(), _fNew, _gNew.data());
        ++_funEval;
        ++_summary.evaluations;
        if (_fNew < bigMinus) return 2;

        if (hasNanInf(_fNew) || hasNanInf(_gNew)) {
            _output->write(Channel::standardOutput, "encountered INF or NAN in function value or gradient\n", false);
            _output->write(Channel::standardOutput, "zooming back into feasible region\n", false);
            int halvings = 0;
            while (hasNanInf(_fNew) || hasNanInf(_gNew)) {
                stp *= 0.5;
                _xNew = _x + stp * deltaX;
                _mivoNLP.functionValueAndGradient(_xNew.data(), _fNew, _gNew.data());
                ++_funEval;
                ++_summary.evaluations;
                if (++halvings == recoveryLimit) {
                    _output->write(Channel::standardOutput, "cannot find any feasible point\n", false);
                    _summary.searchFailure = SearchFailure::NO_FINITE_VALUE;
                    return 4;
                }
            }
            // The objective is finite only on a neighbourhood of x: never try beyond it again.
            stpmx = stp;
        }
        gd = deltaX.dot(_gNew);
    }
    if (_fNew <= _f - 10 * (std::fabs(_f) + 1)) return 2;
    _summary.searchFailure = SearchFailure::TRIAL_LIMIT;
    return 4;
}
