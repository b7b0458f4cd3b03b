#pragma once

// One call per solve, for callers with their problem at hand as callables over
// Eigen vectors:
//
//     auto fg = [](const Eigen::VectorXd& x, Eigen::VectorXd& g) { ...; return f; };
//     dezovuvavu::BoundedOptions options;   // the solver's defaults
//     options.gtol = 1e-10;
//     const auto result = dezovuvavu::minimize(fg, x0, lb, ub, options);
//     if (result.success()) use(result.x, result.f);
//     else std::puts(result.message().c_str());
//
// The options carry SciPy's names for what SciPy's L-BFGS-B has, and the
// library's extension switches beside them; their defaults are the solvers'
// own, so default options give exactly the iterates of a plain LBFGSB (or
// AugmentedLagrangian) with 10 correction pairs. Nothing is printed unless
// verbose is set or an output sink is given. Wrong sizes and options outside
// their range throw std::invalid_argument; an exception thrown by a callable
// ends the solve and passes through unchanged.

#include <dezovuvavu/augmentedLagrangian.hpp>
#include <dezovuvavu/denseTypes.hpp>
#include <dezovuvavu/lbfgsbStepper.hpp>
#include <dezovuvavu/middleAlgebra.hpp>
#include <dezovuvavu/outputSink.hpp>
#include <dezovuvavu/solveSummary.hpp>

#include <cstddef>
#include <functional>
#include <string>

namespace dezovuvavu {

// f(x), writing the gradient into g (n entries, preallocated: write, do not resize).
using Objective = std::function<Scalar(const Vector& x, Vector& g)>;
// c(x) into c (m entries, preallocated).
using ConstraintFunction = std::function<void(const Vector& x, Vector& c)>;
// J(x)^T v into out (n entries, preallocated) for v of m entries.
using TransposedJacobianProduct = std::function<void(const Vector& x, const Vector& v, Vector& out)>;

// What both kinds of solve share: the limited memory, the tolerances and limits
// of the bound-constrained (inner) solves and the switches of LBFGSBSettings.
struct SolverOptions {
    Index maxcor = 10;                                     // correction pairs kept (>= 1)
    Scalar gtol = LBFGSBSettings{}.pgtol;                  // projected-gradient infinity norm (>= 0)
    Scalar ftol = LBFGSBSettings{}.tolFun;                 // relative reduction of f (>= 0): factr * eps
    std::size_t maxfun = LBFGSBSettings{}.maxFun;          // evaluations per (inner) solve
    int maxls = LBFGSBSettings{}.maxLs;                    // trial points per step search (>= 1)
    bool acceptWarningStep = LBFGSBSettings{}.acceptWarningStep;
    bool scaledCurvatureTest = LBFGSBSettings{}.scaledCurvatureTest;
    MiddleAlgebra algebra = LBFGSBSettings{}.algebra;
    int threads = LBFGSBSettings{}.threads;
    Index threadMinSize = LBFGSBSettings{}.threadMinSize;
    bool splitSums = LBFGSBSettings{}.splitSums;
    bool verbose = LBFGSBSettings{}.verbose; // progress table and stop messages
    // Where messages go; null: to the console when verbose, else nowhere.
    OutputSink* output = nullptr;
};

struct BoundedOptions : SolverOptions {
    std::size_t maxiter = LBFGSBSettings{}.maxIter;
    // Largest change of any variable in the first iteration (infinity: none).
    Scalar firstStepLimit = LBFGSBSettings{}.firstStepLimit;
};

struct ConstrainedOptions : SolverOptions {
    Scalar ctol = AugmentedLagrangian::defaultConstraintsTol; // violation and complementarity (>= 0)
    std::size_t maxiter = AugmentedLagrangian::defaultMaxIter; // outer iterations
    AugmentedLagrangianSafeguards safeguards;                   // all off by default
};

struct Result {
    Vector x;   // the final point
    Scalar f;   // f(x)
    LBFGSBSummary summary; // status, reason, iterations, evaluations, ...

    bool success() const { return summary.status == SolverStatus::SOLVED; }
    std::string message() const { return summary.message(); }
};

struct ConstrainedResult {
    Vector x;
    Vector y; // the multipliers of the constraints
    Scalar f;
    Scalar constraintViolation; // the largest violation of cl <= c(x) <= cu
    AugmentedLagrangianSummary summary;

    bool success() const { return summary.status == SolverStatus::SOLVED; }
    std::string message() const { return summary.message(); }
};

// min f(x) subject to lb <= x <= ub by L-BFGS-B. x0, lb and ub have n entries
// (infinite entries: no bound).
Result minimize(const Objective& fg, const Vector& x0, const Vector& lb, const Vector& ub,
                const BoundedOptions& options = BoundedOptions());

// min f(x) subject to lb <= x <= ub and cl <= c(x) <= cu by the augmented-
// Lagrangian method; c has m = cl.size() entries, cu as many (cl_i == cu_i: an
// equality). The multipliers start at zero.
ConstrainedResult minimize(const Objective& fg, const ConstraintFunction& c, const TransposedJacobianProduct& jtv,
                           const Vector& x0, const Vector& lb, const Vector& ub, const Vector& cl, const Vector& cu,
                           const ConstrainedOptions& options = ConstrainedOptions());

// The settings of the (inner) solves that the options ask for; throws
// std::invalid_argument naming the option and its range when one lies outside.
LBFGSBSettings settingsFrom(const SolverOptions& options);

} // namespace dezovuvavu
