// Two bound-constrained problems solved with LBFGSB through the MivoNLP interface:
// the extended Rosenbrock function (n = 1000, no bounds) and a quadratic whose
// minimiser lies outside a box, so that several bounds are active at the solution.

#include <dezovuvavu/lbfgsb.hpp>
#include "problems.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

using dezovuvavu::LBFGSB;
using dezovuvavu::SolverStatus;

namespace {

const char* statusName(SolverStatus status)
{
    static const char* names[] = {"SOLVED",    "SUBOPTIMAL",       "UNBOUNDED",    "INFEASIBLE",
                                  "NUM_ERROR", "INIT_POINT_ERROR", "CALLBACK_STOP"};
    return names[static_cast<int>(status)];
}

// f(x) = sum (i + 1) (x_i - t_i)^2 with targets t_i = (-1)^i (i + 1) inside the
// box [-2, 2]^n: every target beyond the box pins its variable to a bound.
class BoundedQuadratic : public MivoNLP {
public:
    explicit BoundedQuadratic(Index n) : _n(n) {}

    bool getInfo(Index& n, Index& m) override
    {
        n = _n;
        m = 0;
        return true;
    }
    bool getBounds(Scalar* lb, Scalar* ub) override
    {
        for (Index i = 0; i < _n; ++i) {
            lb[i] = -2;
            ub[i] = 2;
        }
        return true;
    }
    bool getStartingPoint(Scalar* x) override
    {
        for (Index i = 0; i < _n; ++i) x[i] = 0;
        return true;
    }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override
    {
        f = 0;
        for (Index i = 0; i < _n; ++i) {
            const Scalar r = x[i] - target(i);
            f += (i + 1) * r * r;
            g[i] = 2 * (i + 1) * r;
        }
        return true;
    }
    static Scalar target(Index i) { return (i % 2 == 0 ? 1.0 : -1.0) * (i + 1); }

private:
    Index _n;
};

void report(LBFGSB& solver, SolverStatus status, Index n)
{
    Scalar pgNorm = 0;
    for (Index i = 0; i < n; ++i) pgNorm = std::fmax(pgNorm, std::fabs(solver.g()[i]));
    std::printf("status %s, %d iterations, %d evaluations, f = %.10g, |projected gradient|_inf = %.3e\n\n",
                statusName(status), solver.iter(), solver.funEval(), solver.f(), pgNorm);
}

} // namespace

int main()
{
    std::printf("Extended Rosenbrock, n = 1000, 10 correction pairs, no bounds\n");
    ExtendedRosenbrock rosenbrock(1000);
    LBFGSB solver(rosenbrock, 10, true);
    solver.setParameter("pgtol", 1e-9);
    report(solver, solver.solve(), 1000);

    std::printf("Separable quadratic, n = 6, box [-2, 2]^6, minimiser outside the box\n");
    BoundedQuadratic quadratic(6);
    LBFGSB boxed(quadratic, 5, true);
    const SolverStatus status = boxed.solve();
    report(boxed, status, 6);
    std::printf("x =");
    for (Index i = 0; i < 6; ++i) std::printf(" %g", boxed.x()[i]);
    std::printf("\n");
    return 0;
}
