// Generalized Cauchy point: the first local minimiser of the quadratic model
//
//     q(x') = g^T (x' - x) + 1/2 (x' - x)^T B (x' - x)
//
// along the projected steepest-descent path P(x - t g), t >= 0. The path bends
// where a variable reaches its bound; the breakpoints are visited in increasing
// order through a binary heap, so only those actually passed get ordered.

#include "lbfgsb.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

using Pair = std::pair<Scalar, Index>; // (breakpoint t, variable)

// With this ordering a standard max-heap keeps the smallest breakpoint on top.
bool heapComp(const Pair& a, const Pair& b) { return a.first >= b.first; }

} // namespace

void LBFGSB::cauchyPoint()
{
    constexpr Scalar infinity = std::numeric_limits<Scalar>::infinity();
    constexpr Scalar eps = 1e-10;
    const Index n = _x.size();
    const Index k = _S.cols();

    _c.setZero(2 * k);

    // Breakpoints, and the direction d = -g on the variables that can move.
    Vector bnd(n);
    Vector d(n);
    std::vector<Pair> vector;
    vector.reserve(n);
    for (Index i = 0; i < n; ++i) {
        const Scalar gi = _g[i];
        Scalar t = infinity;
        if (gi < 0) {
            t = (_x[i] - _ub[i]) / gi;
            bnd[i] = _ub[i];
        } else if (gi > 0) {
            t = (_x[i] - _lb[i]) / gi;
            bnd[i] = _lb[i];
        }
        if (t == 0) {
            d[i] = 0;
            _workingSet[i] = 0.0;
        } else {
            d[i] = -gi;
            _workingSet[i] = 1.0;
        }
        vector.emplace_back(t, i);
    }

    // Variables already at the bound they move toward never enter the heap.
    const auto nonzero_begin = std::partition(vector.begin(), vector.end(), [](const Pair& p) { return p.first == 0; });
    auto heap_end = vector.end();
    std::make_heap(nonzero_begin, heap_end, heapComp);

    // p = W^T d; f1, f2 are the first and second derivatives of q along the segment.
    Vector p(2 * k);
    p.head(k).noalias() = _S.transpose() * d;
    p.tail(k).noalias() = _Y.transpose() * d;
    const Scalar dd = d.squaredNorm();
    Scalar f1 = -dd;
    Scalar f2 = _theta * dd;
    if (k > 0) f2 -= p.dot(_M * p);

    _xCP = _x;
    Scalar tOld = 0;
    Scalar deltaTMin = 0;
    Vector tmp(2 * k);
    Vector Mc(2 * k);
    Vector Mp(2 * k);
    while (heap_end != nonzero_begin) {
        deltaTMin = (std::fabs(f1) < eps && std::fabs(f2) < eps) ? 0 : -f1 / f2;

        const Scalar tThis = nonzero_begin->first;
        const Index b = nonzero_begin->second;
        // Past this breakpoint the model is minimised before the next bend. A
        // breakpoint at infinity is never reached: that variable has no bound
        // in its direction of motion (or does not move), so the walk ends here
        // even when a vanishing curvature makes deltaTMin infinite.
        const Scalar deltaT = tThis - tOld;
        if (deltaT > deltaTMin || tThis == infinity) break;

        std::pop_heap(nonzero_begin, heap_end, heapComp);

        _xCP[b] = bnd[b];
        const Scalar z = bnd[b] - _x[b];
        _c += deltaT * p;

        // Row b of W = [S Y]: the part of W^T d that disappears when d_b is fixed.
        tmp.head(k) = _S.row(b).transpose();
        tmp.tail(k) = _Y.row(b).transpose();
        const Scalar gb = _g[b];
        Mc.noalias() = _M * _c;
        Mp.noalias() = _M * p;
        const Scalar wMc = tmp.dot(Mc);
        const Scalar wMp = tmp.dot(Mp);
        const Scalar wMw = tmp.dot(_M * tmp);
        f1 = f1 + deltaT * f2 + gb * gb + _theta * gb * z - gb * wMc;
        f2 = f2 - _theta * gb * gb - 2 * gb * wMp - gb * gb * wMw;

        p += gb * tmp;
        d[b] = 0;
        _workingSet[b] = 0.0;
        tOld = tThis;
        --heap_end;
    }

    // A minimiser behind the last bend (indefinite rounding) or at infinity
    // (no curvature and no bound left) keeps the point where the walk stopped.
    if (deltaTMin == infinity) deltaTMin = 0;
    deltaTMin = std::max<Scalar>(deltaTMin, 0);
    tOld += deltaTMin;

    _xCP += tOld * d;
    _c += deltaTMin * p;
}
