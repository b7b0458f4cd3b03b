// Subspace minimisation: from the Cauchy point, minimise the quadratic model
// over the free variables (fixed ones held at their Cauchy values, bounds of
// the free ones ignored), project into the box, and fall back to the longest
// feasible step along the unprojected direction when the projected point does
// not descend from x.

#include "lbfgsb.hpp"
#include "slotOrder.hpp"

#include <algorithm>
#include <limits>

void LBFGSB::subsm()
{
    constexpr Scalar infinity = std::numeric_limits<Scalar>::infinity();
    constexpr Scalar machinePrecision = std::numeric_limits<Scalar>::epsilon();
    const Index n = _x.size();
    const Index k = _S.cols();

    // r = -Z^T (g + B (xCP - x)), the negated reduced gradient at the Cauchy
    // point, with B (xCP - x) = theta (xCP - x) - W M W^T (xCP - x) and W^T (xCP - x) = c.
    const Vector tmp2 = _M * _c;
    Vector tmp3 = Vector::Zero(n);
    // Without finite bounds c = 0 after the first iteration: W M c is zero then
    // and costs no pass over S and Y.
    if (!tmp2.isZero(0)) {
        tmp3.noalias() += _S * tmp2.head(k);
        tmp3.noalias() += _Y * tmp2.tail(k);
    }
    const Vector r = ((tmp3 - _g) - _theta * (_xCP - _x)).cwiseProduct(_workingSet);

    // The reduced inverse by the Sherman–Morrison–Woodbury formula:
    // d = r / theta + Z Z^T W' K^-1 W'^T r / theta^2 with W' = [Y, theta S] and
    // K^-1 = L^-T E L^-1. K lives in age order, S and Y in slot order.
    const SlotOrder order{k, _m, _index};
    Vector wv(2 * k);
    order.toAgeOrder(_Y.transpose() * r, wv.head(k));
    order.toAgeOrder(_theta * (_S.transpose() * r), wv.tail(k));
    Vector wvl = wv;
    _L.triangularView<Eigen::Lower>().solveInPlace(wvl);
    wvl = _E * wvl;
    _L.transpose().triangularView<Eigen::Upper>().solveInPlace(wvl);
    wvl.tail(k) *= _theta;
    order.toSlotOrder(wvl.head(k));
    order.toSlotOrder(wvl.tail(k));
    Vector tmp8(n);
    tmp8.noalias() = _Y * wvl.head(k);
    tmp8.noalias() += _S * wvl.tail(k);
    const Vector d = (r / _theta + tmp8 / (_theta * _theta)).cwiseProduct(_workingSet);

    // Projection written out so that a NaN step survives it and reaches the
    // driver's non-finite test instead of being clamped onto a bound.
    _xSubspace = _xCP + d;
    for (Index i = 0; i < n; ++i) _xSubspace[i] = std::min(std::max(_xSubspace[i], _lb[i]), _ub[i]);
    const Scalar dummy = (_xSubspace - _x).dot(_g);
    if (dummy < 0) return;
    if (d.norm() < machinePrecision) return;

    // The projection spoiled descent: step from the Cauchy point along d only
    // as far as the first bound met.
    if (_verbose)
        _output->write(Channel::standardOutput, "\npositive directional derivative, using backtracking line search\n",
                       false);
    Vector alphaLB(n);
    Vector alphaUB(n);
    for (Index i = 0; i < n; ++i) {
        alphaLB[i] = d[i] >= 0 ? infinity : (_lb[i] - _xCP[i]) / d[i];
        alphaUB[i] = d[i] <= 0 ? infinity : (_ub[i] - _xCP[i]) / d[i];
    }
    Index indexLB = 0;
    Index indexUB = 0;
    const Scalar minAlphaLB = n > 0 ? alphaLB.minCoeff(&indexLB) : infinity;
    const Scalar minAlphaUB = n > 0 ? alphaUB.minCoeff(&indexUB) : infinity;
    const Scalar alpha = minAlphaUB < minAlphaLB ? minAlphaUB : minAlphaLB;
    if (alpha < 1) {
        _xSubspace = _xCP + alpha * d;
        if (minAlphaUB == alpha)
            _xSubspace[indexUB] = _ub[indexUB];
        else
            _xSubspace[indexLB] = _lb[indexLB];
    } else {
        _xSubspace = _xCP + d;
    }
}
