// The middle matrix is inverted by full-pivoting LU in preallocated storage;
// the numbers must be exactly those of Eigen's FullPivLU followed by
// inverse(), which the solver used before, bit for bit, whatever the matrix:
// well conditioned, needing row and column exchanges, rank deficient, zero,
// full of equal magnitudes (the pivot among ties), holding a NaN.

#include <dezovuvavu/detail/fullPivotInverse.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

namespace {

struct InverseCase {
    const char* name;
    Index size;
    int kind; // 0 random, 1 indefinite like the middle matrix, 2 rank deficient, 3 zero, 4 ties, 5 NaN
};

Matrix makeMatrix(const InverseCase& c, std::mt19937& rng)
{
    std::normal_distribution<Scalar> normal;
    Matrix A(c.size, c.size);
    for (Index j = 0; j < c.size; ++j)
        for (Index i = 0; i < c.size; ++i) A(i, j) = normal(rng);
    if (c.kind == 1) {
        // [[theta S'S, L], [L', -D]]: symmetric, indefinite, small pivots off the diagonal
        const Index k = c.size / 2;
        Matrix S = A.leftCols(k);
        Matrix top = 3.0 * S.transpose() * S;
        Matrix L = Matrix(A.topLeftCorner(k, k)).triangularView<Eigen::StrictlyLower>();
        A << top, L, L.transpose(), -Matrix(A.bottomRightCorner(k, k).cwiseAbs().diagonal().asDiagonal());
    } else if (c.kind == 2) {
        A.col(c.size - 1) = A.col(0) + 2 * A.col(1);
    } else if (c.kind == 3) {
        A.setZero();
    } else if (c.kind == 4) {
        // small integers, symmetric: many entries share the largest magnitude
        A = (A.array() * 2).round().matrix();
        A = (A + A.transpose()).eval();
    } else if (c.kind == 5) {
        A(c.size / 2, 1) = std::nan("");
    }
    return A;
}

class FullPivotInverseTest : public testing::TestWithParam<InverseCase> {};

TEST_P(FullPivotInverseTest, EqualsEigensFullPivLUInverseBitForBit)
{
    const InverseCase& c = GetParam();
    std::mt19937 rng(17);
    FullPivotInverse inverse(24);
    for (int trial = 0; trial < 20; ++trial) {
        const Matrix A = makeMatrix(c, rng);
        Matrix ours(c.size, c.size);
        inverse.invert(A, MatrixView(ours.data(), c.size, c.size));
        const Matrix eigens = Eigen::FullPivLU<Matrix>(A).inverse();
        ASSERT_EQ(ours.rows(), eigens.rows());
        for (Index j = 0; j < c.size; ++j)
            for (Index i = 0; i < c.size; ++i) {
                // the same bits: NaN where Eigen has NaN, the same sign of zero
                const bool same = (std::isnan(ours(i, j)) && std::isnan(eigens(i, j))) ||
                                  std::memcmp(&ours(i, j), &eigens(i, j), sizeof(Scalar)) == 0;
                ASSERT_TRUE(same) << "trial " << trial << " entry (" << i << ", " << j << "): " << ours(i, j)
                                  << " against " << eigens(i, j);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Matrices, FullPivotInverseTest,
                         testing::Values(InverseCase{"Random2", 2, 0}, InverseCase{"Random7", 7, 0},
                                         InverseCase{"MiddleMatrix20", 20, 1}, InverseCase{"MiddleMatrix24", 24, 1},
                                         InverseCase{"RankDeficient9", 9, 2}, InverseCase{"Zero4", 4, 3},
                                         InverseCase{"Ties10", 10, 4}, InverseCase{"Ties20", 20, 4},
                                         InverseCase{"NaN5", 5, 5}),
                         [](const testing::TestParamInfo<InverseCase>& info) { return std::string(info.param.name); });

} // namespace
