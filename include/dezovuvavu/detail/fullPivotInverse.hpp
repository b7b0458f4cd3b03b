#pragma once

// Inverse of a small square matrix by LU factorization with full pivoting,
// P A Q = L U, in storage allocated once for the largest size.
//
// It computes exactly what Eigen's FullPivLU followed by inverse() computes
// (the same pivot choice, elimination, rank decision and triangular solves,
// step for step), so the numbers are the same to the last bit; it only keeps
// the factorization, the permutations and the right-hand side in preallocated
// storage instead of allocating them on every call.

#include <dezovuvavu/detail/storage.hpp>

#include <vector>

namespace dezovuvavu::detail {

class FullPivotInverse {
public:
    explicit FullPivotInverse(Index capacity);

    // out = A^-1 for a square A of at most capacity rows. On a singular A the
    // rows of out that belong to zero pivots are zero, as with FullPivLU.
    void invert(const Eigen::Ref<const Matrix>& A, MatrixView out);

private:
    Storage _lu;
    Storage _rhs;
    std::vector<Index> _rowTranspositions;
    std::vector<Index> _colTranspositions;
    std::vector<Index> _p;
    std::vector<Index> _q;
};

} // namespace dezovuvavu::detail
