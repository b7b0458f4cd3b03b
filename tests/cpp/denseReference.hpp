#pragma once

// Shared pieces of the white-box solver tests: a trivial bound-constrained
// problem to build a solver on, random correction pairs with positive
// curvature, and the dense n x n quasi-Newton matrix that the compact
// limited-memory representation stands for.

#include "iterationParts.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <limits>
#include <random>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

namespace denseref {

constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();

// f(x) = 1/2 |x|^2 on the box [lb, ub]. The steps under test never evaluate
// it; it only gives the solver its dimension, bounds and start point.
class BoxProblem : public MivoNLP {
public:
    BoxProblem(const Vector& lb, const Vector& ub) : _lb(lb), _ub(ub) {}
    explicit BoxProblem(Index n) : _lb(Vector::Constant(n, -inf)), _ub(Vector::Constant(n, inf)) {}

    bool getInfo(Index& n, Index& m) override {
        n = _lb.size();
        m = 0;
        return true;
    }
    bool getBounds(Scalar* lb, Scalar* ub) override {
        for (Index i = 0; i < _lb.size(); ++i) {
            lb[i] = _lb[i];
            ub[i] = _ub[i];
        }
        return true;
    }
    bool getStartingPoint(Scalar* x) override {
        for (Index i = 0; i < _lb.size(); ++i) x[i] = 0.0;
        return true;
    }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override {
        f = 0.0;
        for (Index i = 0; i < _lb.size(); ++i) {
            f += 0.5 * x[i] * x[i];
            g[i] = x[i];
        }
        return true;
    }

private:
    Vector _lb;
    Vector _ub;
};

// Random steps s with y = A s for a fixed symmetric positive definite A, so
// every pair has s.y > 0 and the curvature seen by the pairs is consistent.
class PairSource {
public:
    PairSource(Index n, unsigned seed) : _rng(seed), _A(randomSpd(n)) {}
    Vector randomVector(Index n, Scalar lo = -1.0, Scalar hi = 1.0) {
        std::uniform_real_distribution<Scalar> u(lo, hi);
        Vector v(n);
        for (Index i = 0; i < n; ++i) v[i] = u(_rng);
        return v;
    }
    Matrix randomMatrix(Index rows, Index cols) {
        std::uniform_real_distribution<Scalar> u(-1.0, 1.0);
        Matrix X(rows, cols);
        for (Index j = 0; j < cols; ++j)
            for (Index i = 0; i < rows; ++i) X(i, j) = u(_rng);
        return X;
    }
    // R R^T / n + I for a random R: symmetric, eigenvalues at least 1.
    Matrix randomSpd(Index n) {
        const Matrix R = randomMatrix(n, n);
        return R * R.transpose() / static_cast<Scalar>(n) + Matrix::Identity(n, n);
    }
    std::mt19937& rng() { return _rng; }
    struct Pair {
        Vector s;
        Vector y;
    };
    // Hands the next pair to the solver, lets it update its store and
    // returns the pair.
    Pair push(IterationParts& access) {
        Pair p{randomVector(_A.rows()), Vector()};
        p.y = _A * p.s;
        access.sVec() = p.s;
        access.yVec() = p.y;
        access.updateB();
        return p;
    }

private:
    std::mt19937 _rng;
    Matrix _A;
};

// B = theta I - W M W^T with W = [S Y], exactly as stored by the solver.
inline Matrix denseB(const IterationParts& a) {
    const Index n = a.S().rows();
    const Index k = a.S().cols();
    Matrix W(n, 2 * k);
    W << a.S(), a.Y();
    return a.theta() * Matrix::Identity(n, n) - W * a.M() * W.transpose();
}

// Columns of a slot-ordered n x k store rearranged oldest first: once the
// store is full, the oldest pair sits in the slot that is written next.
inline Matrix ageOrdered(const Matrix& X, Index index, Index m) {
    const Index k = X.cols();
    Matrix out(X.rows(), k);
    for (Index a = 0; a < k; ++a) out.col(a) = X.col(k == m ? (a + index) % m : a);
    return out;
}

inline ::testing::AssertionResult near(const Matrix& actual, const Matrix& expected, Scalar relTol) {
    if (actual.rows() != expected.rows() || actual.cols() != expected.cols())
        return ::testing::AssertionFailure() << "shape " << actual.rows() << "x" << actual.cols() << ", expected "
                                             << expected.rows() << "x" << expected.cols();
    const Scalar err = (actual - expected).norm();
    const Scalar scale = std::max<Scalar>(1.0, expected.norm());
    if (err <= relTol * scale) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "error " << err << " > " << relTol << " * " << scale << "\nactual:\n"
                                         << actual << "\nexpected:\n"
                                         << expected;
}

} // namespace denseref
