// The reduced middle matrix K of the subspace problem and its factorization.
//
// formK keeps S^T diag(ws) Y, S^T diag(ws) S and Y^T diag(ws) Y current by
// rank-one corrections for the variables whose free/fixed state changed, so
// errors in the bookkeeping would only show after several working-set changes.
// The tests walk through such a sequence (with new pairs in between) and
// compare every intermediate state with the products recomputed from scratch
// and with K assembled directly in age order:
//
//     K = [[-D - YYws~/theta, (L - SYws~)^T], [L - SYws~, theta (SS~ - SSws~)]]
//
// where X~ is X with the pairs oldest first, D = diag(s_i . y_i) and L is the
// strictly lower triangle of (s_a . y_b).

#include "denseReference.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

using denseref::BoxProblem;
using denseref::near;
using denseref::PairSource;

namespace {

constexpr Index capacity = 3;

Matrix strictlyLower(const Matrix& X) {
    return X.triangularView<Eigen::StrictlyLower>();
}

void expectConsistentMiddleMatrix(IterationParts& a) {
    const Vector ws = a.workingSet();
    const Matrix& S = a.S();
    const Matrix& Y = a.Y();
    const Index k = S.cols();

    EXPECT_TRUE(near(a.SYws(), S.transpose() * ws.asDiagonal() * Y, 1e-12)) << "S^T diag(ws) Y";
    EXPECT_TRUE(near(a.SSws(), S.transpose() * ws.asDiagonal() * S, 1e-12)) << "S^T diag(ws) S";
    EXPECT_TRUE(near(a.YYws(), Y.transpose() * ws.asDiagonal() * Y, 1e-12)) << "Y^T diag(ws) Y";

    // K from its definition, with the pairs put oldest first directly from the
    // slot layout (independently of the stored permutation).
    const Matrix Sa = denseref::ageOrdered(S, a.index(), capacity);
    const Matrix Ya = denseref::ageOrdered(Y, a.index(), capacity);
    const Matrix SY = Sa.transpose() * Ya;
    const Matrix D = SY.diagonal().asDiagonal();
    const Matrix M1 = strictlyLower(SY) - Sa.transpose() * ws.asDiagonal() * Ya;
    const Matrix SSfixed = Sa.transpose() * (Vector::Ones(ws.size()) - ws).asDiagonal() * Sa;
    Matrix K(2 * k, 2 * k);
    K << -D - Ya.transpose() * ws.asDiagonal() * Ya / a.theta(), M1.transpose(), M1, a.theta() * SSfixed;
    EXPECT_TRUE(near(a.K(), K, 1e-12)) << "K";

    // K = L E L^T with E = diag(-I, I) and L = [[L1, 0], [B2, L3]], L1 and L3
    // lower triangular with positive diagonal.
    Matrix E = Matrix::Zero(2 * k, 2 * k);
    E.topLeftCorner(k, k) = -Matrix::Identity(k, k);
    E.bottomRightCorner(k, k) = Matrix::Identity(k, k);
    EXPECT_TRUE(near(a.E(), E, 0.0)) << "E";
    const Matrix& L = a.L();
    ASSERT_EQ(L.rows(), 2 * k);
    EXPECT_TRUE(near(L * a.E() * L.transpose(), a.K(), 1e-12)) << "L E L^T";
    EXPECT_EQ(L.topRightCorner(k, k), Matrix::Zero(k, k));
    for (const Matrix& block : {Matrix(L.topLeftCorner(k, k)), Matrix(L.bottomRightCorner(k, k))}) {
        EXPECT_EQ(Matrix(block.triangularView<Eigen::StrictlyUpper>()), Matrix::Zero(k, k));
        EXPECT_GT(block.diagonal().minCoeff(), 0.0);
    }
}

Vector workingSet(Index n, const std::vector<Index>& fixed) {
    Vector ws = Vector::Ones(n);
    for (Index i : fixed) ws[i] = 0.0;
    return ws;
}

// Parameter: the number of pairs stored before the working set first changes
// (2: store still filling; 4: full, with the oldest pair in slot 1).
class MiddleMatrix : public ::testing::TestWithParam<int> {};

TEST_P(MiddleMatrix, TracksWorkingSetChangesAndFactorsK) {
    const Index n = 8;
    BoxProblem problem(n);
    IterationParts a(problem, capacity);
    PairSource source(n, 23u + static_cast<unsigned>(GetParam()));
    for (int p = 0; p < GetParam(); ++p) source.push(a);

    // Each step: the previous working set becomes the old one, the new one is
    // installed as a Cauchy search would leave it, K is rebuilt. Variables are
    // fixed, freed again, all fixed, all freed; a new pair arrives after the
    // first change, so its products are made for a working set with zeros.
    const std::vector<std::vector<Index>> fixedSets = {{1, 4, 6}, {0, 1, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {}, {5}};
    Vector previous = Vector::Ones(n);
    for (std::size_t step = 0; step < fixedSets.size(); ++step) {
        SCOPED_TRACE("working-set change " + std::to_string(step));
        const Vector ws = workingSet(n, fixedSets[step]);
        a.workingSetOld() = previous;
        a.workingSet() = ws;
        a.formK();
        expectConsistentMiddleMatrix(a);
        if (step == 0) source.push(a);
        previous = ws;
    }
}

INSTANTIATE_TEST_SUITE_P(StoreStates, MiddleMatrix, ::testing::Values(2, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "pairs" + std::to_string(info.param);
                         });

TEST(MiddleMatrixEmptyStore, WorkingSetChangeLeavesEverythingEmpty) {
    const Index n = 4;
    BoxProblem problem(n);
    IterationParts a(problem, capacity);
    a.workingSetOld() = Vector::Ones(n);
    a.workingSet() = workingSet(n, {0, 2});

    a.formK();
    for (const Matrix& X : {a.K(), a.L(), a.E(), a.SYws(), a.SSws(), a.YYws()}) EXPECT_EQ(X.size(), 0);
}

} // namespace
