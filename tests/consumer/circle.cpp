// The constrained overload from an installed package: minimise x0 + x1 on the
// unit circle x0^2 + x1^2 = 1. The answer is x = -(1, 1)/sqrt(2), f = -sqrt(2),
// with the multiplier 1/sqrt(2) of the gradient 2x of the constraint.

#include <dezovuvavu/dezovuvavu.hpp>

#include <cmath>
#include <cstdio>
#include <limits>

int main()
{
    const double inf = std::numeric_limits<double>::infinity();
    Eigen::VectorXd x0(2), lb(2), ub(2), cl(1), cu(1);
    x0 << 0.5, -0.2;
    lb << -inf, -inf;
    ub << inf, inf;
    cl << 1.0;
    cu << 1.0;
    auto f = [](const Eigen::VectorXd& x, Eigen::VectorXd& g) {
        g.setOnes();
        return x[0] + x[1];
    };
    auto c = [](const Eigen::VectorXd& x, Eigen::VectorXd& values) { values[0] = x.squaredNorm(); };
    auto jtv = [](const Eigen::VectorXd& x, const Eigen::VectorXd& v, Eigen::VectorXd& out) { out = 2.0 * v[0] * x; };

    dezovuvavu::ConstrainedOptions options;
    options.ctol = 1e-8;
    const auto result = dezovuvavu::minimize(f, c, jtv, x0, lb, ub, cl, cu, options);
    const double root = std::sqrt(0.5);
    std::printf("x (%.9f, %.9f) f %.9f y %.6f violation %.1e | %s\n", result.x[0], result.x[1], result.f,
                result.y[0], result.constraintViolation, result.message().c_str());
    const bool answer = std::abs(result.x[0] + root) < 1e-6 && std::abs(result.x[1] + root) < 1e-6 &&
                        std::abs(result.f + 2 * root) < 1e-6 && result.constraintViolation <= 1e-8;
    return result.success() && answer ? 0 : 1;
}
