#pragma once

// The scalable problems of the bound-constrained benchmark, written against
// MivoNLP for the native comparison (bench/bound_problems.py has the same
// functions in NumPy): Moré–Garbow–Hillstrom 21, 22, 30 and 31, and the
// extended Rosenbrock function with x_(2i-1) <= 0.5, whose minimum is n/8.
// Every evaluation adds its own duration to evaluationSeconds, so that the
// solver's share of a solve can be told apart from the objective's.

#include <dezovuvavu/mivoNLP.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using dezovuvavu::Index;
using dezovuvavu::MivoNLP;
using dezovuvavu::Scalar;

class ScalableProblem : public MivoNLP {
public:
    ScalableProblem(std::string name, Index n, Scalar fstar) : _name(std::move(name)), _n(n), _fstar(fstar) {}

    bool getInfo(Index& n, Index& m) override
    {
        n = _n;
        m = 0;
        return true;
    }
    bool getBounds(Scalar* lb, Scalar* ub) override
    {
        std::fill(lb, lb + _n, -std::numeric_limits<Scalar>::infinity());
        std::fill(ub, ub + _n, std::numeric_limits<Scalar>::infinity());
        bounds(lb, ub);
        return true;
    }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override
    {
        const auto start = std::chrono::steady_clock::now();
        f = evaluate(x, g);
        evaluationSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++evaluations;
        return true;
    }

    const std::string& name() const { return _name; }
    Index n() const { return _n; }
    Scalar fstar() const { return _fstar; }

    double evaluationSeconds = 0;
    long evaluations = 0;

protected:
    virtual void bounds(Scalar*, Scalar*) {}
    virtual Scalar evaluate(const Scalar* x, Scalar* g) = 0;

    std::string _name;
    Index _n;
    Scalar _fstar;
};

// MGH 21, start (-1.2, 1, ...); with box = true also -2 <= x <= 2 and x_(2i-1) <= 0.5.
class Rosenbrock : public ScalableProblem {
public:
    Rosenbrock(Index n, bool box)
        : ScalableProblem(box ? "ext. Rosenbrock, box" : "ext. Rosenbrock", n, box ? n / 8.0 : 0.0), _box(box)
    {
    }
    bool getStartingPoint(Scalar* x) override
    {
        for (Index i = 0; i < _n; ++i) x[i] = i % 2 == 0 ? -1.2 : 1.0;
        return true;
    }

protected:
    void bounds(Scalar* lb, Scalar* ub) override
    {
        if (!_box) return;
        for (Index i = 0; i < _n; ++i) {
            lb[i] = -2.0;
            ub[i] = i % 2 == 0 ? 0.5 : 2.0;
        }
    }
    Scalar evaluate(const Scalar* x, Scalar* g) override
    {
        Scalar f = 0;
        for (Index i = 0; i + 1 < _n; i += 2) {
            const Scalar t1 = x[i + 1] - x[i] * x[i];
            const Scalar t2 = 1 - x[i];
            f += 100 * t1 * t1 + t2 * t2;
            g[i] = -400 * x[i] * t1 - 2 * t2;
            g[i + 1] = 200 * t1;
        }
        return f;
    }

private:
    bool _box;
};

// MGH 22, n a multiple of 4, start (3, -1, 0, 1, ...).
class PowellSingular : public ScalableProblem {
public:
    explicit PowellSingular(Index n) : ScalableProblem("ext. Powell singular", n, 0.0) {}
    bool getStartingPoint(Scalar* x) override
    {
        const Scalar start[4] = {3, -1, 0, 1};
        for (Index i = 0; i < _n; ++i) x[i] = start[i % 4];
        return true;
    }

protected:
    Scalar evaluate(const Scalar* x, Scalar* g) override
    {
        Scalar f = 0;
        for (Index i = 0; i + 3 < _n; i += 4) {
            const Scalar r1 = x[i] + 10 * x[i + 1];
            const Scalar r2 = x[i + 2] - x[i + 3];
            const Scalar r3 = x[i + 1] - 2 * x[i + 2];
            const Scalar r4 = x[i] - x[i + 3];
            const Scalar r3sq = r3 * r3, r4sq = r4 * r4;
            f += r1 * r1 + 5 * r2 * r2 + r3sq * r3sq + 10 * r4sq * r4sq;
            g[i] = 2 * r1 + 40 * r4sq * r4;
            g[i + 1] = 20 * r1 + 4 * r3sq * r3;
            g[i + 2] = 10 * r2 - 8 * r3sq * r3;
            g[i + 3] = -10 * r2 - 40 * r4sq * r4;
        }
        return f;
    }
};

// MGH 30, start -1: r_i = (3 - 2 x_i) x_i - x_(i-1) - 2 x_(i+1) + 1.
class BroydenTridiagonal : public ScalableProblem {
public:
    explicit BroydenTridiagonal(Index n) : ScalableProblem("Broyden tridiagonal", n, 0.0), _r(n) {}
    bool getStartingPoint(Scalar* x) override
    {
        std::fill(x, x + _n, -1.0);
        return true;
    }

protected:
    Scalar evaluate(const Scalar* x, Scalar* g) override
    {
        Scalar f = 0;
        for (Index i = 0; i < _n; ++i) {
            Scalar r = (3 - 2 * x[i]) * x[i] + 1;
            if (i > 0) r -= x[i - 1];
            if (i + 1 < _n) r -= 2 * x[i + 1];
            _r[i] = r;
            f += r * r;
        }
        for (Index i = 0; i < _n; ++i) {
            Scalar gi = (3 - 4 * x[i]) * _r[i];
            if (i + 1 < _n) gi -= _r[i + 1];
            if (i > 0) gi -= 2 * _r[i - 1];
            g[i] = 2 * gi;
        }
        return f;
    }

private:
    std::vector<Scalar> _r;
};

// MGH 31, start -1: r_i = x_i (2 + 5 x_i^2) + 1 - sum over j in [i-5, i+1], j != i, of x_j (1 + x_j).
class BroydenBanded : public ScalableProblem {
public:
    explicit BroydenBanded(Index n) : ScalableProblem("Broyden banded", n, 0.0), _r(n) {}
    bool getStartingPoint(Scalar* x) override
    {
        std::fill(x, x + _n, -1.0);
        return true;
    }

protected:
    Scalar evaluate(const Scalar* x, Scalar* g) override
    {
        Scalar f = 0;
        for (Index i = 0; i < _n; ++i) {
            Scalar r = x[i] * (2 + 5 * x[i] * x[i]) + 1;
            for (Index j = std::max<Index>(0, i - 5); j <= std::min<Index>(_n - 1, i + 1); ++j)
                if (j != i) r -= x[j] * (1 + x[j]);
            _r[i] = r;
            f += r * r;
        }
        for (Index j = 0; j < _n; ++j) {
            Scalar t = 0;  // rows i with j in their band: i in [j-1, j+5], i != j
            for (Index i = std::max<Index>(0, j - 1); i <= std::min<Index>(_n - 1, j + 5); ++i)
                if (i != j) t += _r[i];
            g[j] = 2 * ((2 + 15 * x[j] * x[j]) * _r[j] - (1 + 2 * x[j]) * t);
        }
        return f;
    }

private:
    std::vector<Scalar> _r;
};

// The benchmark set at size n (Powell's size rounded down to a multiple of 4, at least 4).
inline std::vector<std::unique_ptr<ScalableProblem>> scalableProblems(Index n)
{
    std::vector<std::unique_ptr<ScalableProblem>> problems;
    problems.emplace_back(new Rosenbrock(n, false));
    problems.emplace_back(new Rosenbrock(n, true));
    problems.emplace_back(new PowellSingular(std::max<Index>(4, n - n % 4)));
    problems.emplace_back(new BroydenTridiagonal(n));
    problems.emplace_back(new BroydenBanded(n));
    return problems;
}
