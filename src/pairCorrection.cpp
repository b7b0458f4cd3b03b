// Correction pairs brought to new penalties and multipliers (pairCorrection.hpp).

#include <dezovuvavu/detail/pairCorrection.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dezovuvavu::detail {

namespace {

// Which bound of constraint i the penalty term holds c_i to (a_i != 0):
// -1 the lower one, +1 the upper one, 0 neither, as the augmented problem
// decides it; an equality is always held (to cl = cu).
int heldBound(Scalar c, Scalar cl, Scalar cu, Scalar rho, Scalar y)
{
    if (cl == cu) return -1;
    const Scalar shift = y / rho;
    if (c - cl + shift < 0) return -1;
    if (c - cu + shift > 0) return 1;
    return 0;
}

// w_i(c) = rho_i a_i(c) = rho_i (c_i - b_i) + y_i, b_i the bound held.
Scalar weight(int bound, Scalar c, Scalar cl, Scalar cu, Scalar rho, Scalar y)
{
    if (bound == 0) return 0;
    return rho * (c - (bound < 0 ? cl : cu)) + y;
}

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
      _xStart(problem.getN(), pairs),
      _xEnd(problem.getN(), pairs),
      _cStart(problem.getM(), pairs),
      _cEnd(problem.getM(), pairs),
      _known(static_cast<std::size_t>(pairs), 0),
      _xPrevious(problem.getN()),
      _cPrevious(problem.getM()),
      _xPendingStart(problem.getN()),
      _xPendingEnd(problem.getN()),
      _cPendingStart(problem.getM()),
      _cPendingEnd(problem.getM()),
      _sAge(problem.getN(), pairs),
      _yAge(problem.getN(), pairs),
      _xStartAge(problem.getN(), pairs),
      _xEndAge(problem.getN(), pairs),
      _cStartAge(problem.getM(), pairs),
      _cEndAge(problem.getM(), pairs),
      _knownAge(static_cast<std::size_t>(pairs), 0),
      _keep(static_cast<std::size_t>(pairs), 0),
      _delta(problem.getM()),
      _startProduct(problem.getN()),
      _endProduct(problem.getN()),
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
    _xStart.col(slot) = _xPendingStart;
    _xEnd.col(slot) = _xPendingEnd;
    _cStart.col(slot) = _cPendingStart;
    _cEnd.col(slot) = _cPendingEnd;
    _known[static_cast<std::size_t>(slot)] = 1;
}

void PairCorrection::beginSolve()
{
    settlePending();
    if (_solver.stepper().store().size() == 0) std::fill(_known.begin(), _known.end(), 0);
    _awaitingStart = true;
}

void PairCorrection::evaluated(const Scalar* x, const Vector& c)
{
    if (!_awaitingStart) return;
    _xPrevious = Eigen::Map<const Vector>(x, _xPrevious.size());
    _cPrevious = c;
    _awaitingStart = false;
}

void PairCorrection::iterate(const Scalar* x, const Vector& c, bool offered)
{
    settlePending();
    const Eigen::Map<const Vector> point(x, _xPrevious.size());
    if (offered) {
        _xPendingStart = _xPrevious;
        _xPendingEnd = point;
        _cPendingStart = _cPrevious;
        _cPendingEnd = c;
        _skippedAtOffer = _solver.summary().skippedUpdates;
        _refreshesAtOffer = _solver.summary().refreshes;
        _pending = true;
    }
    _xPrevious = point;
    _cPrevious = c;
}

// Where both weights hold c_i to the same bound b_i the change is
// (rho_i' - rho_i)(c_i - b_i) + (y_i' - y_i), formed as such: exactly the same
// at both ends of a pair when only the multipliers moved, so that for linear
// constraints the two products cancel exactly.
bool PairCorrection::weightChange(const Eigen::Ref<const Vector>& c)
{
    bool changed = false;
    for (Index i = 0; i < _delta.size(); ++i) {
        const int now = heldBound(c[i], _cl[i], _cu[i], _rhoNew[i], _yNew[i]);
        const int before = heldBound(c[i], _cl[i], _cu[i], _rho[i], _y[i]);
        if (now == before)
            _delta[i] = now == 0 ? 0.0 : (_rhoNew[i] - _rho[i]) * (c[i] - (now < 0 ? _cl[i] : _cu[i])) + (_yNew[i] - _y[i]);
        else
            _delta[i] = weight(now, c[i], _cl[i], _cu[i], _rhoNew[i], _yNew[i]) -
                        weight(before, c[i], _cl[i], _cu[i], _rho[i], _y[i]);
        changed = changed || _delta[i] != 0.0;
    }
    return changed;
}

std::size_t PairCorrection::correct(Scalar rho, const Vector* penalties, const Vector& y)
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
    // kept while its curvature stays safely positive. Consecutive pairs share
    // an iterate, and the product there.
    const Scalar safeCosine = std::sqrt(std::numeric_limits<Scalar>::epsilon());
    const SlotOrder order = store.slotOrder();
    std::size_t products = 0;
    bool corrected = false;
    bool endProductAt = false; // _endProduct holds the change at the last pair's end
    for (Index a = 0; a < k; ++a) {
        const Index slot = order.slot(a);
        const std::size_t age = static_cast<std::size_t>(a);
        _sAge.col(a) = store.S().col(slot);
        _yAge.col(a) = store.Y().col(slot);
        _xStartAge.col(a) = _xStart.col(slot);
        _xEndAge.col(a) = _xEnd.col(slot);
        _cStartAge.col(a) = _cStart.col(slot);
        _cEndAge.col(a) = _cEnd.col(slot);
        _knownAge[age] = _known[static_cast<std::size_t>(slot)];
        _keep[age] = 1;
        if (!_knownAge[age]) {
            endProductAt = false;
            continue;
        }
        // J(x)^T (w'(c) - w(c)) at the start: the last pair's end product
        // when it ended here.
        const bool shared = endProductAt && a > 0 && _xStartAge.col(a) == _xEndAge.col(a - 1);
        if (shared) {
            _startProduct.swap(_endProduct);
        } else {
            _startProduct.setZero();
            if (weightChange(_cStartAge.col(a))) {
                _problem.gradientConstraintsTimesVector(_xStartAge.col(a).data(), _delta.data(), _startProduct.data());
                ++products;
            }
        }
        _endProduct.setZero();
        if (weightChange(_cEndAge.col(a))) {
            _problem.gradientConstraintsTimesVector(_xEndAge.col(a).data(), _delta.data(), _endProduct.data());
            ++products;
        }
        endProductAt = true;
        _yAge.col(a) += _endProduct - _startProduct;
        corrected = corrected || !(_endProduct - _startProduct).isZero(0.0);
        const Scalar sy = _sAge.col(a).dot(_yAge.col(a));
        _keep[age] = sy > safeCosine * _sAge.col(a).norm() * _yAge.col(a).norm();
    }
    _rho = _rhoNew;
    _y = _yNew;
    if (!corrected) return products;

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
        _xStart.col(slot) = _xStartAge.col(a);
        _xEnd.col(slot) = _xEndAge.col(a);
        _cStart.col(slot) = _cStartAge.col(a);
        _cEnd.col(slot) = _cEndAge.col(a);
        _known[static_cast<std::size_t>(slot)] = _knownAge[age];
        ++slot;
    }
    return products;
}

} // namespace dezovuvavu::detail
