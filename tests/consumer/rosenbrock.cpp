/*
 * Minimises the Rosenbrock function in a box that excludes its free minimum (1, 1). The global
 * aliases and enumerators precede the library header, so a clash with them breaks the build.
 */
#include <cstdio>
using Index = int;
using Scalar = float;
enum { START, ERROR, FG, WARNING, CONVERGENCE, SOLVED, SUBOPTIMAL };
#include <dezovuvavu/dezovuvavu.hpp>
int main() {
    Eigen::VectorXd x0(2), lb(2), ub(2);
    x0 << -1.2, 1.0; lb << -2.0, -2.0; ub << 0.8, 2.0;
    auto rosenbrock = [](const Eigen::VectorXd& x, Eigen::VectorXd& g) {
        const double a = 1.0 - x[0], b = x[1] - x[0] * x[0];
        g[0] = -2.0 * a - 400.0 * x[0] * b; g[1] = 200.0 * b;
        return a * a + 100.0 * b * b;
    };
    dezovuvavu::BoundedOptions options;   // the solver's defaults
    options.gtol = 1e-10;
    const auto result = dezovuvavu::minimize(rosenbrock, x0, lb, ub, options);
    std::printf("f %.12f | %s\n", result.f, result.message().c_str());
    // With x0 at its bound 0.8, x1 = 0.64 gives b = 0 and f = 0.2^2.
    return (result.success() && std::abs(result.f - 0.04) < 1e-9) ? 0 : 1;
}
