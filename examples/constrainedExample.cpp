// Hock–Schittkowski problem 71 solved with the augmented-Lagrangian method:
//
//     minimise   x1 x4 (x1 + x2 + x3) + x3
//     subject to x1 x2 x3 x4 >= 25,  x1^2 + x2^2 + x3^2 + x4^2 = 40,  1 <= x <= 5,
//
// from (1, 5, 5, 1). The published optimum is f* = 17.0140173 at
// x* = (1, 4.7429994, 3.8211503, 1.3794082).

#include <dezovuvavu/augmentedLagrangian.hpp>
#include "problems.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

using dezovuvavu::AugmentedLagrangian;
using dezovuvavu::SolverStatus;


int main()
{
    HS71 problem;
    AugmentedLagrangian solver(problem, 10, true);
    solver.setParameter("constraintsTol", 1e-9);
    solver.setParameter("pgtol", 1e-10);
    const SolverStatus status = solver.solve();

    const Scalar* x = solver.x();
    Scalar c[2];
    problem.functionValueConstraints(x, c);
    const Scalar violation = std::max(std::max(25 - c[0], 0.0), std::fabs(c[1] - 40));
    std::printf("\nstatus %d after %d outer iterations, %d inner iterations, %d evaluations\n", static_cast<int>(status),
                solver.iter(), solver.inner(), solver.funEval());
    std::printf("x = (%.8f, %.8f, %.8f, %.8f), y = (%.6g, %.6g)\n", x[0], x[1], x[2], x[3], solver.y()[0],
                solver.y()[1]);
    std::printf("f = %.10f (published 17.0140173), constraint violation %.2e\n", solver.f(), violation);
    return 0;
}
