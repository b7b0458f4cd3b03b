#include <dezovuvavu/detail/stepSearch.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dezovuvavu::detail {

namespace {

constexpr Scalar big = 1e10;        // largest step along a direction no bound limits
constexpr Scalar bigMinus = -1e100; // a trial value below this means unbounded
constexpr Scalar ftol = 0.001;
constexpr Scalar gtol = 0.9;
constexpr Scalar xtol = 0.1;
constexpr Scalar stpmin = 0.0;
constexpr int recoveryLimit = 31;

} // namespace

SearchStep LineSearchMT::fail(SearchFailure failure)
{
    _failure = failure;
    return SearchStep::FAILED;
}

SearchStep LineSearchMT::begin(const SearchLine& line, const BoxBounds& bounds, bool steepestDescent, int maxTrials,
                               bool acceptWarningStep, Scalar firstStepLimit, Scalar gd, bool slopeProvesFinite,
                               Scalar& stp, Scalar& fNew, Vector& gNew, Vector& xNew, const Scalar* knownStepLimit,
                               bool unitTrialFormed)
{
    constexpr Scalar infinity = std::numeric_limits<Scalar>::infinity();
    const Vector& x = line.x;
    const Vector& deltaX = line.deltaX;
    const Index n = x.size();
    _failure = SearchFailure::NONE;
    _acceptWarningStep = acceptWarningStep;
    _slopeProvesFinite = slopeProvesFinite;
    _warned = false;
    _passes = 0;
    _passLimit = std::max(maxTrials, 1);
    _recovering = false;

    // Largest step that keeps x + stp deltaX inside the box.
    Scalar stpmx = big;
    if (bounds.constrained) {
        if (knownStepLimit) {
            stpmx = std::min(big, *knownStepLimit);
        } else if (_sharing.splitting()) {
            // Each block's limit on the workers, the smallest taken in block
            // order: the same on any number of them.
            _sharing.forBlocks(n, [&](Index b, Index len, Index block) {
                _sharing.partial(block, 1, 1)(0, 0) = bounds.stepLimit(x, deltaX, big, b, b + len);
            });
            for (Index block = 0; block < blockCount(n); ++block)
                stpmx = std::min(stpmx, _sharing.partial(block, 1, 1)(0, 0));
        } else {
            stpmx = bounds.stepLimit(x, deltaX, big, 0, n);
        }
        if (steepestDescent) stpmx = std::min<Scalar>(1, stpmx);
    }
    // An unscaled direction may also be held to a trust region: no variable
    // moves by more than firstStepLimit, neither at the first trial nor later.
    const bool limited = steepestDescent && firstStepLimit < infinity;
    if (limited) stpmx = std::min(stpmx, firstStepLimit / deltaX.lpNorm<Eigen::Infinity>());
    _stpmx = stpmx;

    // An unscaled steepest-descent direction: try a step of unit length.
    stp = (steepestDescent && !bounds.boxed) ? std::min(1 / deltaX.norm(), stpmx) : 1;
    if (limited) stp = std::min(stp, stpmx);

    if (!unitTrialFormed)
        _sharing.forRows(n, [&](RowRange rows, int) {
            gNew.segment(rows.begin, rows.size()) = line.g.segment(rows.begin, rows.size());
        });
    _unitTrialFormed = unitTrialFormed;
    fNew = line.f;
    _task = TaskType::START;
    _gd = gd;
    if (_gd >= 0) {
        emitFormatted(*_output, Level::warning, Channel::standardError, true, "ascent direction in projection gd = %g\n",
                      _gd);
        return fail(SearchFailure::ASCENT_DIRECTION);
    }
    return pass(line, bounds, stp, fNew, xNew);
}

// One call of dcsrch with the values at the current step, and the trial it
// asks for.
SearchStep LineSearchMT::pass(const SearchLine& line, const BoxBounds& bounds, Scalar& stp, Scalar fNew,
                              Vector& xNew)
{
    if (_passes >= _passLimit) {
        if (fNew <= line.f - 10 * (std::fabs(line.f) + 1)) return SearchStep::UNBOUNDED;
        return fail(SearchFailure::TRIAL_LIMIT);
    }
    _search.dcsrch(fNew, _gd, stp, ftol, gtol, xtol, stpmin, _stpmx, _task);
    // A rejected start has been reported on standard error; the failed search
    // lets the driver fall back instead of ending the process.
    if (_task == TaskType::ERROR) return fail(SearchFailure::INVALID_START);
    if (_task == TaskType::CONVERGENCE) return stp == big ? SearchStep::UNBOUNDED : SearchStep::CONVERGED;
    if (_task == TaskType::WARNING) {
        _output->emit(Level::warning, Channel::standardOutput, "Warning\n", false);
        _warned = true;
        // The last trial, at which the search stopped, is kept when it lowered f.
        if (_acceptWarningStep && _passes > 0 && fNew < line.f) {
            _failure = _search.warning();
            return SearchStep::CONVERGED;
        }
        return fail(_search.warning());
    }

    if (!(_unitTrialFormed && stp == 1)) trialPoint(line, bounds.constrained ? &bounds : nullptr, stp, xNew);
    _unitTrialFormed = false;
    return SearchStep::EVALUATE;
}

void LineSearchMT::trialPoint(const SearchLine& line, const BoxBounds* bounds, Scalar stp, Vector& xNew) const
{
    _sharing.forRows(line.x.size(), [&](RowRange rows, int) {
        if (bounds) {
            bounds->projectedStep(line.x, stp, line.deltaX, xNew, rows.begin, rows.end);
        } else {
            const Index b = rows.begin, len = rows.size();
            xNew.segment(b, len) = line.x.segment(b, len) + stp * line.deltaX.segment(b, len);
        }
    });
}

SearchStep LineSearchMT::halve(const SearchLine& line, Scalar& stp, Vector& xNew)
{
    stp *= 0.5;
    trialPoint(line, nullptr, stp, xNew);
    return SearchStep::EVALUATE;
}

SearchStep LineSearchMT::tell(const SearchLine& line, const BoxBounds& bounds, Scalar& stp, Scalar fNew,
                              const Vector& gNew, Vector& xNew)
{
    if (_recovering) {
        if (++_halvings == recoveryLimit) {
            _output->emit(Level::warning, Channel::standardOutput, "cannot find any feasible point\n", false);
            return fail(SearchFailure::NO_FINITE_VALUE);
        }
    }
    // The slope at the trial, in the pass that may also prove gNew finite: a
    // NaN or infinite entry leaves no finite product with deltaX (0 times
    // infinity is NaN), so with slopeProvesFinite only a non-finite slope
    // needs gNew checked.
    const Index n = gNew.size();
    Scalar gd;
    if (_sharing.splitting()) {
        _sharing.forBlocks(n, [&](Index b, Index len, Index block) {
            _sharing.partial(block, 1, 1)(0, 0) = line.deltaX.segment(b, len).dot(gNew.segment(b, len));
        });
        gd = _sharing.total(n, 1, 1)(0, 0);
    } else {
        gd = line.deltaX.dot(gNew);
    }
    const bool nonFinite =
        hasNanInf(fNew) || ((!_slopeProvesFinite || hasNanInf(gd)) && hasNanInf(gNew));
    if (_recovering) {
        if (nonFinite) return halve(line, stp, xNew);
        // The objective is finite only on a neighbourhood of x: never try beyond it again.
        _recovering = false;
        _stpmx = stp;
    } else {
        if (fNew < bigMinus) return SearchStep::UNBOUNDED;
        if (nonFinite) {
            _output->emit(Level::warning, Channel::standardOutput,
                          "encountered INF or NAN in function value or gradient\n", false);
            _output->emit(Level::note, Channel::standardOutput, "zooming back into feasible region\n", false);
            _recovering = true;
            _halvings = 0;
            return halve(line, stp, xNew);
        }
    }
    _gd = gd;
    ++_passes;
    return pass(line, bounds, stp, fNew, xNew);
}

} // namespace dezovuvavu::detail
