#include <dezovuvavu/detail/fullPivotInverse.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace dezovuvavu::detail {

#endif

FullPivotInverse::FullPivotInverse(Index capacity)
    : _lu(capacity * capacity),
      _rhs(capacity * capacity),
      _rowTranspositions(capacity),
      _colTranspositions(capacity),
      _p(capacity),
      _q(capacity)
{
}

namespace {

// The entry of largest magnitude of the size x size column-major matrix a,
// the first one in column order among equals (its row and column returned).
Scalar largestEntry(const Scalar* a, Index size, Index& row, Index& col)
{
    Scalar biggest = std::fabs(a[0]);
    row = col = 0;
    for (Index j = 0; j < size; ++j)
        for (Index i = j == 0 ? 1 : 0; i < size; ++i) {
            const Scalar v = std::fabs(a[i + j * size]);
            if (v > biggest) {
                biggest = v;
                row = i;
                col = j;
            }
        }
    return biggest;
}

// One column of the rank-one update, column[i] -= multipliers[i] u for i in
// [begin, size), followed by the search for a magnitude strictly above
// biggest, in row order (so the first of equal magnitudes stays and NaN never
// wins). Two rows at a time with SSE2 where the compiler targets it: the
// products and differences are the scalar ones lane by lane, and a pair is
// examined row by row only when one of its magnitudes beats biggest, which
// after the first columns is rare.
void updateColumn(Scalar* column, const Scalar* multipliers, Scalar u, Index begin, Index size, Index j,
                  Scalar& biggest, Index& row, Index& col)
{
    Index i = begin;
    const auto consider = [&](Index r) {
        const Scalar v = std::fabs(column[r]);
        if (v > biggest) {
            biggest = v;
            row = r;
            col = j;
        }
    };
#if defined(__SSE2__)
    const __m128d uu = _mm_set1_pd(u);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    __m128d bound = _mm_set1_pd(biggest);
    for (; i + 1 < size; i += 2) {
        const __m128d c = _mm_sub_pd(_mm_loadu_pd(column + i), _mm_mul_pd(_mm_loadu_pd(multipliers + i), uu));
        _mm_storeu_pd(column + i, c);
        if (_mm_movemask_pd(_mm_cmpgt_pd(_mm_and_pd(c, magnitude), bound))) {
            consider(i);
            consider(i + 1);
            bound = _mm_set1_pd(biggest);
        }
    }
#endif
    for (; i < size; ++i) {
        column[i] -= multipliers[i] * u;
        consider(i);
    }
}

// Elimination step k on the pivoted matrix: the multipliers below the pivot,
// the rank-one update of the trailing block, and that block's entry of
// largest magnitude (first in column order among equals), which is returned
// with its position. The block's first entry starts the search whatever it
// holds, NaN included, as Eigen's maxCoeff starts from it.
Scalar eliminate(Scalar* a, Index size, Index k, Index& row, Index& col)
{
    Scalar* multipliers = a + k * size;
    const Scalar pivot = multipliers[k];
    for (Index i = k + 1; i < size; ++i) multipliers[i] /= pivot;
    Scalar* corner = a + (k + 1) * size;
    corner[k + 1] -= multipliers[k + 1] * corner[k];
    Scalar biggest = std::fabs(corner[k + 1]);
    row = col = k + 1;
    for (Index j = k + 1; j < size; ++j) {
        Scalar* column = a + j * size;
        updateColumn(column, multipliers, column[k], j == k + 1 ? k + 2 : k + 1, size, j, biggest, row, col);
    }
    return biggest;
}

} // namespace

void FullPivotInverse::invert(const Eigen::Ref<const Matrix>& A, MatrixView out)
{
    const Index size = A.rows();
    if (size == 0) return;
    MatrixView lu = _lu.matrix(size, size);
    lu = A;

    // Gaussian elimination, each step pivoting on the largest remaining entry.
    // The search visits the trailing block column by column and keeps the
    // first strictly larger magnitude, so ties (frequent: the middle matrix
    // holds L and L^T) and NaN go to the same entry as Eigen's maxCoeff. The
    // search for the next pivot rides along with the rank-one update, which
    // touches exactly that block in that order; every entry still receives one
    // a - l u per step, so the factors are those of the blockwise expressions.
    Scalar* a = lu.data();
    Index row = 0, col = 0;
    Scalar biggest = largestEntry(a, size, row, col);
    Index nonzeroPivots = size;
    Scalar maxPivot = 0;
    for (Index k = 0; k < size; ++k) {
        if (biggest == Scalar(0)) {
            nonzeroPivots = k;
            for (Index i = k; i < size; ++i) _rowTranspositions[i] = _colTranspositions[i] = i;
            break;
        }
        if (biggest > maxPivot) maxPivot = biggest;
        _rowTranspositions[k] = row;
        _colTranspositions[k] = col;
        if (k != row)
            for (Index j = 0; j < size; ++j) std::swap(a[k + j * size], a[row + j * size]);
        if (k != col) std::swap_ranges(a + k * size, a + (k + 1) * size, a + col * size);
        if (k == size - 1) break;
        biggest = eliminate(a, size, k, row, col);
    }

    // Pivots below a relative threshold count as zero.
    const Scalar threshold = std::fabs(maxPivot) * (std::numeric_limits<Scalar>::epsilon() * Scalar(size));
    Index rank = 0;
    for (Index i = 0; i < nonzeroPivots; ++i) rank += std::fabs(lu.coeff(i, i)) > threshold;
    if (rank == 0) {
        out.setZero();
        return;
    }

    // The row permutation P from the transpositions, last one first.
    for (Index i = 0; i < size; ++i) _p[i] = _q[i] = i;
    for (Index k = size - 1; k >= 0; --k) std::swap(_p[k], _p[_rowTranspositions[k]]);
    for (Index k = 0; k < size; ++k) std::swap(_q[k], _q[_colTranspositions[k]]);

    // Solve L U (Q^-1 X) = P I, then undo the column permutation.
    MatrixView c = _rhs.matrix(size, size);
    c.setZero();
    for (Index i = 0; i < size; ++i) c(_p[i], i) = 1;
    lu.topLeftCorner(size, size).triangularView<Eigen::UnitLower>().solveInPlace(c.topRows(size));
    lu.topLeftCorner(rank, rank).triangularView<Eigen::Upper>().solveInPlace(c.topRows(rank));
    for (Index i = 0; i < rank; ++i) out.row(_q[i]) = c.row(i);
    for (Index i = rank; i < size; ++i) out.row(_q[i]).setZero();
}

} // namespace dezovuvavu::detail
