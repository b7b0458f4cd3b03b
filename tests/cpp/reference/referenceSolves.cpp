// Solves the problems of the Python end-to-end tests through the C++ API and
// prints what the Python binding must reproduce: one line per problem with the
// status, the counters and the point, every number to full precision.

#include "augmentedLagrangian.hpp"
#include "lbfgsb.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();

// Extended Rosenbrock, n = 10, with x[0::2] <= 0.5 and every variable >= -2.
class BoundedRosenbrock : public MivoNLP {
public:
    bool getInfo(Index& n, Index& m) override
    {
        n = 10;
        m = 0;
        return true;
    }
    bool getBounds(Scalar* lb, Scalar* ub) override
    {
        for (int i = 0; i < 10; ++i) {
            lb[i] = -2;
            ub[i] = i % 2 == 0 ? 0.5 : 2.0;
        }
        return true;
    }
    bool getStartingPoint(Scalar* x) override
    {
        for (int i = 0; i < 10; ++i) x[i] = i % 2 == 0 ? -1.2 : 1.0;
        return true;
    }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override
    {
        f = 0;
        for (int i = 0; i < 10; i += 2) {
            const Scalar t1 = x[i + 1] - x[i] * x[i];
            const Scalar t2 = 1 - x[i];
            f += 100 * t1 * t1 + t2 * t2;
            g[i] = -400 * x[i] * t1 - 2 * t2;
            g[i + 1] = 200 * t1;
        }
        return true;
    }
};

// Hock–Schittkowski 71 from (1, 5, 5, 1).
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
        cu[0] = inf;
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
    bool gradientConstraintsTimesVector(const Scalar* x, const Scalar* v, Scalar* g) override
    {
        g[0] = v[0] * x[1] * x[2] * x[3] + v[1] * 2 * x[0];
        g[1] = v[0] * x[0] * x[2] * x[3] + v[1] * 2 * x[1];
        g[2] = v[0] * x[0] * x[1] * x[3] + v[1] * 2 * x[2];
        g[3] = v[0] * x[0] * x[1] * x[2] + v[1] * 2 * x[3];
        return true;
    }
};

void printPoint(const Scalar* x, int n)
{
    for (int i = 0; i < n; ++i) std::printf(" %.17g", x[i]);
    std::printf("\n");
}

} // namespace

int main()
{
    BoundedRosenbrock rosenbrock;
    LBFGSB bounded(rosenbrock, 10, false);
    bounded.setParameter("pgtol", 1e-8);
    bounded.setParameter("maxiter", 1000);
    const SolverStatus boundedStatus = bounded.solve();
    std::printf("rosenbrock %d %d %d %.17g", boundedStatus, bounded.iter(), bounded.funEval(), bounded.f());
    printPoint(bounded.x(), 10);

    HS71 hs71;
    AugmentedLagrangian constrained(hs71, 10, false);
    constrained.setParameter("pgtol", 1e-10);
    constrained.setParameter("maxiter", 50);
    constrained.setParameter("constraintsTol", 1e-9);
    const SolverStatus constrainedStatus = constrained.solve();
    std::printf("hs71 %d %d %d %d %.17g", constrainedStatus, constrained.iter(), constrained.funEval(),
                constrained.inner(), constrained.f());
    printPoint(constrained.x(), 4);
    return 0;
}
