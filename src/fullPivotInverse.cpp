#include "fullPivotInverse.hpp"

#include <cmath>
#include <limits>
#include <utility>

FullPivotInverse::FullPivotInverse(Index capacity)
    : _lu(capacity * capacity),
      _rhs(capacity * capacity),
      _rowTranspositions(capacity),
      _colTranspositions(capacity),
      _p(capacity),
      _q(capacity)
{
}

void FullPivotInverse::invert(const Eigen::Ref<const Matrix>& A, MatrixView out)
{
    const Index size = A.rows();
    MatrixView lu = _lu.matrix(size, size);
    lu = A;

    // Gaussian elimination, each step pivoting on the largest remaining entry.
    Index nonzeroPivots = size;
    Scalar maxPivot = 0;
    for (Index k = 0; k < size; ++k) {
        Index row = 0, col = 0;
        const Scalar biggest = lu.bottomRightCorner(size - k, size - k).cwiseAbs().maxCoeff(&row, &col);
        row += k;
        col += k;
        if (biggest == Scalar(0)) {
            nonzeroPivots = k;
            for (Index i = k; i < size; ++i) _rowTranspositions[i] = _colTranspositions[i] = i;
            break;
        }
        if (biggest > maxPivot) maxPivot = biggest;
        _rowTranspositions[k] = row;
        _colTranspositions[k] = col;
        if (k != row) lu.row(k).swap(lu.row(row));
        if (k != col) lu.col(k).swap(lu.col(col));
        if (k < size - 1) lu.col(k).tail(size - k - 1) /= lu.coeff(k, k);
        if (k < size - 1)
            lu.block(k + 1, k + 1, size - k - 1, size - k - 1).noalias() -=
                lu.col(k).tail(size - k - 1) * lu.row(k).tail(size - k - 1);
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
