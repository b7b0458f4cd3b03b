// Solves the problems of the Python end-to-end tests through the C++ API and
// prints what the Python binding must reproduce: one line per problem with the
// status, the counters and the point, every number to full precision.

#include <dezovuvavu/augmentedLagrangian.hpp>
#include <dezovuvavu/lbfgsb.hpp>
#include "problems.hpp"

#include <cstdio>
#include <vector>

using namespace dezovuvavu;

namespace {

void printPoint(const Scalar* x, int n)
{
    for (int i = 0; i < n; ++i) std::printf(" %.17g", x[i]);
    std::printf("\n");
}

} // namespace

int main()
{
    // Extended Rosenbrock, n = 10, with x[0::2] <= 0.5 and every variable >= -2.
    std::vector<Scalar> upper(10, 2.0);
    for (int i = 0; i < 10; i += 2) upper[i] = 0.5;
    ExtendedRosenbrock rosenbrock(std::vector<Scalar>(10, -2.0), upper);
    LBFGSB bounded(rosenbrock, 10, false);
    bounded.setParameter("pgtol", 1e-8);
    bounded.setParameter("maxiter", 1000);
    const SolverStatus boundedStatus = bounded.solve();
    std::printf("rosenbrock %d %d %d %.17g", static_cast<int>(boundedStatus), bounded.iter(), bounded.funEval(), bounded.f());
    printPoint(bounded.x(), 10);

    // Hock–Schittkowski 71 from (1, 5, 5, 1).
    HS71 hs71;
    AugmentedLagrangian constrained(hs71, 10, false);
    constrained.setParameter("pgtol", 1e-10);
    constrained.setParameter("maxiter", 50);
    constrained.setParameter("constraintsTol", 1e-9);
    const SolverStatus constrainedStatus = constrained.solve();
    std::printf("hs71 %d %d %d %d %.17g", static_cast<int>(constrainedStatus), constrained.iter(), constrained.funEval(),
                constrained.inner(), constrained.f());
    printPoint(constrained.x(), 4);
    return 0;
}
