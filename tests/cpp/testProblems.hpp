/*
 * Adapts plain functions and vectors to the solver's problem interface, so the sizes, bounds and
 * start point it asks for come from public vectors that a test may edit after construction.
 * Evaluation requests are counted first and then forwarded to the stored function. The constrained
 * variant inherits the objective, variable bounds and recording, and adds the constraint side. The
 * Rosenbrock helpers supply a ready objective and start point to plug in.
 */
#pragma once

// A problem assembled from lambdas, so that each test states only the piece of
// behaviour it is about (an objective, bounds, a start point, a callback), and
// counts how often the solver evaluates it.

#include <dezovuvavu/mivoNLP.hpp>

#include <functional>
#include <limits>
#include <utility>
#include <vector>

using namespace dezovuvavu;

class LambdaProblem : public MivoNLP {
public:
    using Objective = std::function<void(const Scalar* x, Scalar& f, Scalar* g)>;

    // The bounds take their length from start before it is moved from: members initialise in
    // declaration order, so lb and ub must stay declared ahead of x0. Variables begin unbounded on
    // both sides.
    LambdaProblem(std::vector<Scalar> start, Objective objective)
        : lb(start.size(), -std::numeric_limits<Scalar>::infinity()),
          ub(start.size(), std::numeric_limits<Scalar>::infinity()),
          x0(std::move(start)),
          fg(std::move(objective))
    {
    }

    bool getInfo(Index& n, Index& m) override
    {
        n = static_cast<Index>(x0.size());
        m = 0;
        return true;
    }
    bool getBounds(Scalar* l, Scalar* u) override
    {
        // x0 sets the length, so a test that replaces lb or ub must keep at least one entry per
        // variable.
        for (size_t i = 0; i < x0.size(); ++i) {
            l[i] = lb[i];
            u[i] = ub[i];
        }
        return true;
    }
    bool getStartingPoint(Scalar* x) override
    {
        for (size_t i = 0; i < x0.size(); ++i) x[i] = x0[i];
        return true;
    }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override
    {
        ++evaluations;
        // Stores a copy of the coordinates, not the pointer, so tests can compare whole evaluation
        // sequences afterwards; memory grows by n scalars per evaluation.
        evaluatedPoints.emplace_back(x, x + x0.size());
        fg(x, f, g);
        return true;
    }
    bool callback(const Scalar* x) override
    {
        ++callbacks;
        callbackPoint.assign(x, x + x0.size());
        // The count is raised first, so stopAfter = 3 returns false twice and true from the third
        // call on, while 0 and 1 both stop at the first.
        return stopAfter >= 0 && callbacks >= stopAfter;
    }

    std::vector<Scalar> lb;
    std::vector<Scalar> ub;
    std::vector<Scalar> x0;
    Objective fg;
    int evaluations = 0;
    int callbacks = 0;
    int stopAfter = -1; // callback asks to stop from this call on; -1 never
    std::vector<std::vector<Scalar>> evaluatedPoints;
    std::vector<Scalar> callbackPoint;
};

// Extended Rosenbrock: sum over pairs of 100 (x_{2i+1} - x_{2i}^2)^2 + (1 - x_{2i})^2.
inline void rosenbrock(Index n, const Scalar* x, Scalar& f, Scalar* g)
{
    f = 0;
    // Variables are taken in separate pairs, so n should be even for g to be filled completely. At
    // (-1.2, 1), t1 = -0.44 and t2 = 2.2, giving f = 19.36 + 4.84 = 24.2 and g = (-215.6, -88).
    for (Index i = 0; i + 1 < n; i += 2) {
        const Scalar t1 = x[i + 1] - x[i] * x[i];
        const Scalar t2 = 1 - x[i];
        f += 100 * t1 * t1 + t2 * t2;
        g[i] = -400 * x[i] * t1 - 2 * t2;
        g[i + 1] = 200 * t1;
    }
}

inline std::vector<Scalar> rosenbrockStart(Index n)
{
    std::vector<Scalar> x(n);
    for (Index i = 0; i < n; ++i) x[i] = i % 2 == 0 ? -1.2 : 1.0;
    return x;
}

// The same with general constraints cl <= c(x) <= cu, reached through their
// values and products J(x)^T v, and optional start multipliers.
class LambdaConstrainedProblem : public LambdaProblem {
public:
    using Constraints = std::function<void(const Scalar* x, Scalar* c)>;
    using TransposedJacobianProduct = std::function<void(const Scalar* x, const Scalar* v, Scalar* g)>;

    LambdaConstrainedProblem(std::vector<Scalar> start, Objective objective, std::vector<Scalar> lower,
                             std::vector<Scalar> upper, Constraints constraints, TransposedJacobianProduct product)
        : LambdaProblem(std::move(start), std::move(objective)),
          cl(std::move(lower)),
          cu(std::move(upper)),
          c(std::move(constraints)),
          jtv(std::move(product))
    {
    }

    bool getInfo(Index& n, Index& m) override
    {
        n = static_cast<Index>(x0.size());
        // The length of cl defines the number of constraints; cu must match it.
        m = static_cast<Index>(cl.size());
        return true;
    }
    bool getBoundsConstraints(Scalar* l, Scalar* u) override
    {
        for (size_t i = 0; i < cl.size(); ++i) {
            l[i] = cl[i];
            u[i] = cu[i];
        }
        return true;
    }
    bool getStartingPointDual(Scalar* y) override
    {
        // Returning false leaves y unwritten; otherwise y0 needs one entry per constraint, since
        // its own length drives the copy.
        if (y0.empty()) return false;
        for (size_t i = 0; i < y0.size(); ++i) y[i] = y0[i];
        return true;
    }
    bool functionValueConstraints(const Scalar* x, Scalar* values) override
    {
        ++constraintEvaluations;
        c(x, values);
        return true;
    }
    bool gradientConstraintsTimesVector(const Scalar* x, const Scalar* v, Scalar* g) override
    {
        ++productEvaluations;
        jtv(x, v, g);
        return true;
    }

    std::vector<Scalar> cl;
    std::vector<Scalar> cu;
    std::vector<Scalar> y0; // empty: no start multipliers
    Constraints c;
    TransposedJacobianProduct jtv;
    int constraintEvaluations = 0;
    int productEvaluations = 0;
};
