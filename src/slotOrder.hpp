#pragma once

// The circular correction store keeps the pair of age a (0 = oldest) in slot
// slot(a). The permutation Q of the compact form maps slot order to age order:
// Q(a, i) = 1 exactly when i = slot(a). Applying Q by indexing instead of by
// matrix products gives the same numbers without the O(k^3) work.

#include "lbfgsb.hpp"

struct SlotOrder {
    Index k;     // stored pairs
    Index m;     // capacity
    Index index; // next slot to write; the oldest pair's slot once the store is full

    Index slot(Index age) const { return k == m ? (age + index) % m : age; }

    // Q X Q^T for a slot-ordered k x k matrix X.
    Matrix toAgeOrder(const Matrix& X) const
    {
        Matrix result(k, k);
        for (Index b = 0; b < k; ++b)
            for (Index a = 0; a < k; ++a) result(a, b) = X(slot(a), slot(b));
        return result;
    }

    // Q v for a slot-ordered k-vector v. Taking v as a plain vector evaluates
    // an expression (a product S^T r, say) once, not once per coefficient.
    void toAgeOrder(const Eigen::Ref<const Vector>& v, Eigen::Ref<Vector> out) const
    {
        for (Index a = 0; a < k; ++a) out[a] = v[slot(a)];
    }

    // Q^T w for an age-ordered k-vector w, in place.
    void toSlotOrder(Eigen::Ref<Vector> w) const
    {
        const Vector age = w;
        for (Index a = 0; a < k; ++a) w[slot(a)] = age[a];
    }

    // Q^T B Q for each k x k block of an age-ordered 2k x 2k matrix.
    Matrix blocksToSlotOrder(const Matrix& B) const
    {
        Matrix result(2 * k, 2 * k);
        for (Index bj = 0; bj < 2; ++bj)
            for (Index b = 0; b < k; ++b)
                for (Index bi = 0; bi < 2; ++bi)
                    for (Index a = 0; a < k; ++a) result(bi * k + slot(a), bj * k + slot(b)) = B(bi * k + a, bj * k + b);
        return result;
    }
};
