#pragma once

// Bounds lb <= x <= ub on the variables; an absent bound is an infinite Scalar.

#include <dezovuvavu/detail/storage.hpp>

namespace dezovuvavu::detail {

struct BoxBounds {
    explicit BoxBounds(Index n) : lb(n), ub(n) {}

    // Classifies the bounds once they are filled in.
    void boundInit();
    // Checks lb <= ub index by index and projects x into the box on the way;
    // false at the first inconsistent pair (later entries stay untouched).
    bool initFeasible(Vector& x) const;
    // Projects v into the box.
    void projectFeasible(Vector& v) const;
    // v = P(x + t d) in one pass; entry by entry the numbers of
    // v = x + t d followed by projectFeasible(v). With begin and end only
    // the entries [begin, end) (end < 0: to the last).
    void projectedStep(const Vector& x, Scalar t, const Vector& d, Vector& v, Index begin = 0, Index end = -1) const;
    // The largest step t <= limit that keeps x + t d in the box, as far as
    // the entries [begin, end) tell: limit lowered entry by entry to the
    // room of each variable along d, 0 once one sits on the bound it moves
    // toward (or beyond it). x lies in the box.
    Scalar stepLimit(const Vector& x, const Vector& d, Scalar limit, Index begin, Index end) const;

    Vector lb;
    Vector ub;
    bool constrained = false; // at least one finite (or NaN) bound
    bool boxed = true;        // every variable has both bounds
};

} // namespace dezovuvavu::detail
