#pragma once

// Two standard test problems written against the MivoNLP interface: the
// extended Rosenbrock function with optional bounds, and Hock–Schittkowski
// problem 71 with an inequality, an equality and bounds on every variable.

#include <dezovuvavu/mivoNLP.hpp>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

using dezovuvavu::Index;
using dezovuvavu::MivoNLP;
using dezovuvavu::Scalar;

// f(x) = sum over pairs of 100 (x_{2i+1} - x_{2i}^2)^2 + (1 - x_{2i})^2, minimum 0
// at x = 1 when the bounds allow it; start (-1.2, 1, -1.2, 1, ...).
class ExtendedRosenbrock : public MivoNLP {
public:
    explicit ExtendedRosenbrock(Index n)
        : _lb(n, -std::numeric_limits<Scalar>::infinity()), _ub(n, std::numeric_limits<Scalar>::infinity())
    {
    }
    ExtendedRosenbrock(std::vector<Scalar> lb, std::vector<Scalar> ub) : _lb(std::move(lb)), _ub(std::move(ub)) {}

    bool getInfo(Index& n, Index& m) override
    {
        n = static_cast<Index>(_lb.size());
        m = 0;
        return true;
    }
    bool getBounds(Scalar* lb, Scalar* ub) override
    {
        std::copy(_lb.begin(), _lb.end(), lb);
        std::copy(_ub.begin(), _ub.end(), ub);
        return true;
    }
    bool getStartingPoint(Scalar* x) override
    {
        for (size_t i = 0; i < _lb.size(); ++i) x[i] = i % 2 == 0 ? -1.2 : 1.0;
        return true;
    }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override
    {
        f = 0;
        for (size_t i = 0; i + 1 < _lb.size(); i += 2) {
            const Scalar t1 = x[i + 1] - x[i] * x[i];
            const Scalar t2 = 1 - x[i];
            f += 100 * t1 * t1 + t2 * t2;
            g[i] = -400 * x[i] * t1 - 2 * t2;
            g[i + 1] = 200 * t1;
        }
        return true;
    }

private:
    std::vector<Scalar> _lb;
    std::vector<Scalar> _ub;
};

//     minimise   x1 x4 (x1 + x2 + x3) + x3
//     subject to x1 x2 x3 x4 >= 25,  x1^2 + x2^2 + x3^2 + x4^2 = 40,  1 <= x <= 5,
//
// from (1, 5, 5, 1). The published optimum is f* = 17.0140173 at
// x* = (1, 4.7429994, 3.8211503, 1.3794082).
class HS71 : public MivoNLP {
public:
    bool getInfo(Index& n, Index& m) override
    {
        n = 4;
        m = 2;
        return true;
    }
    bool getBounds(Scalar* lb, Scalar* ub) override
    {
        std::fill(lb, lb + 4, 1.0);
        std::fill(ub, ub + 4, 5.0);
        return true;
    }
    bool getBoundsConstraints(Scalar* cl, Scalar* cu) override
    {
        cl[0] = 25;
        cu[0] = std::numeric_limits<Scalar>::infinity();
        cl[1] = cu[1] = 40;
        return true;
    }
    bool getStartingPoint(Scalar* x) override
    {
        const Scalar start[] = {1, 5, 5, 1};
        std::copy(start, start + 4, x);
        return true;
    }
    bool getStartingPointDual(Scalar* y) override
    {
        y[0] = y[1] = 0;
        return true;
    }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override
    {
        f = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
        g[0] = x[3] * (2 * x[0] + x[1] + x[2]);
        g[1] = x[0] * x[3];
        g[2] = x[0] * x[3] + 1;
        g[3] = x[0] * (x[0] + x[1] + x[2]);
        return true;
    }
    bool functionValueConstraints(const Scalar* x, Scalar* c) override
    {
        c[0] = x[0] * x[1] * x[2] * x[3];
        c[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
        return true;
    }
    // J^T v with the rows grad(x1 x2 x3 x4) and grad(|x|^2) = 2x.
    bool gradientConstraintsTimesVector(const Scalar* x, const Scalar* v, Scalar* g) override
    {
        g[0] = v[0] * x[1] * x[2] * x[3] + v[1] * 2 * x[0];
        g[1] = v[0] * x[0] * x[2] * x[3] + v[1] * 2 * x[1];
        g[2] = v[0] * x[0] * x[1] * x[3] + v[1] * 2 * x[2];
        g[3] = v[0] * x[0] * x[1] * x[2] + v[1] * 2 * x[3];
        return true;
    }
};
