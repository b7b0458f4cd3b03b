/*
 * Keeps points and steps inside the box lb <= x <= ub, where an infinite entry stands for a
 * missing bound. boundInit() stores two flags about the bounds and has to run again when they
 * change; the other methods read lb and ub directly. Points are clipped coordinate by coordinate,
 * whereas stepLimit() shortens the whole step to end at the first bound met.
 */
#include <dezovuvavu/detail/boxBounds.hpp>

#include <limits>

namespace dezovuvavu::detail {

void BoxBounds::boundInit()
{
    constexpr Scalar infinity = std::numeric_limits<Scalar>::infinity();
    const Index n = lb.size();
    constrained = false;
    boxed = true;
    // One finite bound makes the problem constrained, but boxed needs both bounds finite on every
    // variable.
    for (Index i = 0; !constrained && i < n; ++i)
        if (lb[i] != -infinity || ub[i] != infinity) constrained = true;
    for (Index i = 0; boxed && i < n; ++i)
        if (lb[i] == -infinity || ub[i] == infinity) boxed = false;
}

bool BoxBounds::initFeasible(Vector& x) const
{
    const Index n = x.size();
    for (Index i = 0; i < n; ++i) {
        // Crossed bounds leave no feasible value; the coordinates before this one have already
        // been clipped by then.
        if (lb[i] > ub[i]) return false;
        if (lb[i] > x[i]) x[i] = lb[i];
        if (x[i] > ub[i]) x[i] = ub[i];
    }
    return true;
}

void BoxBounds::projectFeasible(Vector& v) const
{
    const Index n = v.size();
    for (Index i = 0; i < n; ++i) {
        if (lb[i] > v[i]) v[i] = lb[i];
        if (v[i] > ub[i]) v[i] = ub[i];
    }
}

void BoxBounds::projectedStep(const Vector& x, Scalar t, const Vector& d, Vector& v, Index begin, Index end) const
{
    const Index last = end < 0 ? x.size() : end;
    for (Index i = begin; i < last; ++i) {
        Scalar vi = x[i] + t * d[i];
        if (lb[i] > vi) vi = lb[i];
        if (vi > ub[i]) vi = ub[i];
        v[i] = vi;
    }
}

Scalar BoxBounds::stepLimit(const Vector& x, const Vector& d, Scalar limit, Index begin, Index end) const
{
    constexpr Scalar infinity = std::numeric_limits<Scalar>::infinity();
    for (Index i = begin; i < end; ++i) {
        const Scalar lower = lb[i], upper = ub[i];
        if (lower == -infinity && upper == infinity) continue;
        // di, the move of variable i per unit step; room, the signed
        // distance to the bound it moves toward.
        const Scalar di = d[i];
        if (di < 0 && lower != -infinity) {
            // With x = 3, lower = 1, di = -4 and limit = 1, room is -2 and the limit drops to 0.5.
            // It never grows, so one range's result can be passed to the next.
            const Scalar room = lower - x[i];
            if (room >= 0)
                limit = 0;
            else if (di * limit < room)
                limit = room / di;
        } else if (di > 0 && upper != infinity) {
            const Scalar room = upper - x[i];
            if (room <= 0)
                limit = 0;
            else if (di * limit > room)
                limit = room / di;
        }
    }
    return limit;
}

} // namespace dezovuvavu::detail
