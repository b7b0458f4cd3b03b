// Correction pairs brought to new penalties and multipliers (pairCorrection.hpp).

#include <dezovuvavu/detail/pairCorrection.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dezovuvavu::detail {

namespace {

// w_i(c) = rho_i a_i(c), the weight of grad c_i in the augmented gradient,
// formed as the augmented problem forms it.
Scalar weight(Scalar c, Scalar cl, Scalar cu, Scalar rho, Scalar y)
{
    const Scalar shift = y / rho;
    return rho * (std::min(c - cl + shift, 0.0) + std::max(c - cu + shift, 0.0));
}

// Differences of weights below this many units of rounding of the weights
// themselves are rounding: for an equality constraint whose penalty stays,
// the change of its multiplier cancels exactly in exact arithmetic.
constexpr Scalar roundingUnits = 64;

} // namespace

PairCorrection::PairCorrection(MivoNLP& problem, LBFGSB& solver, Index pairs)
    : _problem(problem),
      _solver(solver),
      _capacity(pairs),
      _cl(problem.getM()),
      _cu(problem.getM()),
      _rho(problem.getM()),
      _y(problem.getM()),
      _rhoNew(problem.getM()),
      _yNew(problem.getM()),
      _start(problem.getM(), pairs),
      _end(problem.getM(), pairs),
      _known(static_cast<std::size_t>(pairs), 0),
      _previous(problem.getM()),
      _pendingStart(problem.getM()),
      _pendingEnd(problem.getM()),
      _sAge(problem.getN(), pairs),
      _yAge(problem.getN(), pairs),
      _startAge(problem.getM(), pairs),
      _endAge(problem.getM(), pairs),
      _knownAge(static_cast<std::size_t>(pairs), 0),
      _keep(static_cast<std::size_t>(pairs), 0),
      _delta(problem.getM()),
      _product(problem.getN()),
      _s(problem.getN()),
      _yPair(problem.getN())
{
    _problem.getBoundsConstraints(_cl.data(), _cu.data());
}

// The stepper offers a pair to its store right after the iterate that ends it
// (unless the solve stops there), then moves on: by the next iterate, or the
// next solve, the store has accepted it into the slot before index() (its
// skip count unchanged), or skipped it; a refresh in between dropped every
// pair.
void PairCorrection::settlePending()
{
    if (!_pending) return;
    _pending = false;
    const LBFGSBSummary& summary = _solver.summary();
    if (summary.refreshes != _refreshesAtOffer) {
        std::fill(_known.begin(), _known.end(), 0);
        return;
    }
    if (summary.skippedUpdates != _skippedAtOffer) return;
    const Index index = _solver.stepper().store().index();
    const Index slot = index == 0 ? _capacity - 1 : index - 1;
    _start.col(slot) = _pendingStart;
    _end.col(slot) = _pendingEnd;
    _known[static_cast<std::size_t>(slot)] = 1;
}

void PairCorrection::beginSolve()
{
    settlePending();
    if (_solver.stepper().store().size() == 0) std::fill(_known.begin(), _known.end(), 0);
    _awaitingStart = true;
}

void PairCorrection::evaluated(const Vector& c)
{
    if (!_awaitingStart) return;
    _previous = c;
    _awaitingStart = false;
}

void PairCorrection::iterate(const Vector& c, bool offered)
{
    settlePending();
    if (offered) {
        _pendingStart = _previous;
        _pendingEnd = c;
        _skippedAtOffer = _solver.summary().skippedUpdates;
        _refreshesAtOffer = _solver.summary().refreshes;
        _pending = true;
    }
    _previous = c;
}

bool PairCorrection::weightChange(const Eigen::Ref<const Vector>& start, const Eigen::Ref<const Vector>& end)
{
    const Scalar eps = std::numeric_limits<Scalar>::epsilon();
    bool changed = false;
    for (Index i = 0; i < _delta.size(); ++i) {
        const Scalar newEnd = weight(end[i], _cl[i], _cu[i], _rhoNew[i], _yNew[i]);
        const Scalar newStart = weight(start[i], _cl[i], _cu[i], _rhoNew[i], _yNew[i]);
        const Scalar oldEnd = weight(end[i], _cl[i], _cu[i], _rho[i], _y[i]);
        const Scalar oldStart = weight(start[i], _cl[i], _cu[i], _rho[i], _y[i]);
        const Scalar delta = (newEnd - newStart) - (oldEnd - oldStart);
        const Scalar size = std::max({std::fabs(newEnd), std::fabs(newStart), std::fabs(oldEnd), std::fabs(oldStart)});
        _delta[i] = std::fabs(delta) > roundingUnits * eps * size ? delta : 0.0;
        changed = changed || _delta[i] != 0.0;
    }
    return changed;
}

std::size_t PairCorrection::correct(const Scalar* x, Scalar rho, const Vector* penalties, const Vector& y)
{
    if (penalties)
        _rhoNew = *penalties;
    else
        _rhoNew.setConstant(rho);
    _yNew = y;
    const CorrectionStore& store = _solver.stepper().store();
    const Index k = store.size();
    const bool described = _described;
    _described = true;
    if (k == 0 || !described) {
        _rho = _rhoNew;
        _y = _yNew;
        return 0;
    }

    // The pairs in age order, each corrected where its weights changed and
    // kept while its curvature stays safely positive.
    const Scalar safeCosine = std::sqrt(std::numeric_limits<Scalar>::epsilon());
    const SlotOrder order = store.slotOrder();
    std::size_t products = 0;
    for (Index a = 0; a < k; ++a) {
        const Index slot = order.slot(a);
        const std::size_t age = static_cast<std::size_t>(a);
        _sAge.col(a) = store.S().col(slot);
        _yAge.col(a) = store.Y().col(slot);
        _startAge.col(a) = _start.col(slot);
        _endAge.col(a) = _end.col(slot);
        _knownAge[age] = _known[static_cast<std::size_t>(slot)];
        _keep[age] = 1;
        if (!_knownAge[age] || !weightChange(_start.col(slot), _end.col(slot))) continue;
        _product.setZero();
        _problem.gradientConstraintsTimesVector(x, _delta.data(), _product.data());
        ++products;
        _yAge.col(a) += _product;
        const Scalar sy = _sAge.col(a).dot(_yAge.col(a));
        _keep[age] = sy > safeCosine * _sAge.col(a).norm() * _yAge.col(a).norm();
    }
    _rho = _rhoNew;
    _y = _yNew;
    if (products == 0) return 0;

    // The store is filled anew, oldest pair first: its slots are then the
    // ages of the pairs kept, and theta that of the newest.
    _solver.restart();
    std::fill(_known.begin(), _known.end(), 0);
    Index slot = 0;
    for (Index a = 0; a < k; ++a) {
        const std::size_t age = static_cast<std::size_t>(a);
        if (!_keep[age]) continue;
        _s = _sAge.col(a);
        _yPair = _yAge.col(a);
        if (!_solver.addPair(_s, _yPair)) continue;
        _start.col(slot) = _startAge.col(a);
        _end.col(slot) = _endAge.col(a);
        _known[static_cast<std::size_t>(slot)] = _knownAge[age];
        ++slot;
    }
    return products;
}

} // namespace dezovuvavu::detail
