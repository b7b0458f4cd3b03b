#pragma once

// The circular correction store keeps the pair of age a (0 = oldest) in slot
// slot(a). The permutation Q of the compact form maps slot order to age order:
// Q(a, i) = 1 exactly when i = slot(a). Applying Q by indexing instead of by
// matrix products gives the same numbers without the O(k^3) work; the results
// go into storage the caller owns.

#include <dezovuvavu/detail/storage.hpp>

namespace dezovuvavu::detail {

struct SlotOrder {
    Index k;     // stored pairs
    Index m;     // capacity
    Index index; // next slot to write; the oldest pair's slot once the store is full

    // age + index < 2m once the store is full: one subtraction instead of a division.
    Index slot(Index age) const
    {
        if (k != m) return age;
        const Index s = age + index;
        return s >= m ? s - m : s;
    }

    // out = Q X Q^T for a slot-ordered k x k matrix X.
    void toAgeOrder(const Eigen::Ref<const Matrix>& X, MatrixView out) const
    {
        for (Index b = 0; b < k; ++b)
            for (Index a = 0; a < k; ++a) out(a, b) = X(slot(a), slot(b));
    }

    // out = Q v for a slot-ordered k-vector v.
    void toAgeOrder(const Eigen::Ref<const Vector>& v, Eigen::Ref<Vector> out) const
    {
        for (Index a = 0; a < k; ++a) out[a] = v[slot(a)];
    }

    // w = Q^T w for an age-ordered k-vector w; scratch holds k entries.
    void toSlotOrder(Eigen::Ref<Vector> w, Eigen::Ref<Vector> scratch) const
    {
        scratch = w;
        for (Index a = 0; a < k; ++a) w[slot(a)] = scratch[a];
    }

    // out = Q^T B Q for each k x k block of an age-ordered 2k x 2k matrix B.
    void blocksToSlotOrder(const Eigen::Ref<const Matrix>& B, MatrixView out) const
    {
        for (Index bj = 0; bj < 2; ++bj)
            for (Index b = 0; b < k; ++b)
                for (Index bi = 0; bi < 2; ++bi)
                    for (Index a = 0; a < k; ++a) out(bi * k + slot(a), bj * k + slot(b)) = B(bi * k + a, bj * k + b);
    }
};

} // namespace dezovuvavu::detail
