#pragma once

#include <dezovuvavu/lbfgsb.hpp>

#include <cstddef>
#include <string>

namespace dezovuvavu {

// The bound-constrained view of a constrained problem for fixed multipliers y
// and penalty rho: the augmented Lagrangian
//
//     f(x) + rho/2 sum_i a_i^2,   gradient  grad f(x) + J(x)^T (rho a),
//     a_i = min(c_i(x) - cl_i + y_i/rho, 0) + max(c_i(x) - cu_i + y_i/rho, 0).
//
// Each evaluation asks the wrapped problem once for f and its gradient, once for
// c(x) and once for a product J(x)^T v; the Jacobian itself is never formed.
// The constraint errors of the last evaluation stay readable for the outer loop.
class AugmentedNLP : public MivoNLP {
public:
    AugmentedNLP(MivoNLP& mivoNLP, Scalar rho, const Vector& y);

    bool getInfo(Index& n, Index& m) override;
    bool getBounds(Scalar* lb, Scalar* ub) override;
    bool getStartingPoint(Scalar* x) override;
    bool functionValueAndGradient(const Scalar* x, Scalar& functionValue, Scalar* gradient) override;
    bool callback(const Scalar* x) override;

    // Evaluates c(x) and refreshes the three error vectors below.
    void computeConstraintError(const Scalar* x);
    const Vector& constraintErrorL();        // c(x) - cl
    const Vector& constraintErrorU();        // c(x) - cu
    const Vector& augmentedConstraintError(); // a
    void setParams(Scalar rho, const Vector& y);
    size_t m();

private:
    AugmentedNLP(const AugmentedNLP&);
    AugmentedNLP& operator=(const AugmentedNLP&);

    MivoNLP& _mivoNLP;
    size_t _n;
    size_t _m;
    Scalar _rho;
    Vector _y;
    Vector _cl;
    Vector _cu;
    Vector _constraintErrorL;
    Vector _constraintErrorU;
    Vector _augmentedConstraintError;
};

// Safeguards beyond the plain method. Each is off by default, and with all of
// them off the solver takes the plain method's iterates exactly.
struct AugmentedLagrangianSafeguards {
    // "warmpairs": each inner solve starts with the correction pairs of the
    // previous one; the augmented Lagrangians of consecutive outer iterations
    // differ by a multiplier shift and a penalty factor, so their curvature
    // is largely the same.
    bool warmPairs = false;
    // "inexactinner": the inner tolerance starts at max(pgtol, 1e-2) and
    // tightens to 0.1 times the violation of each outer iteration; success is
    // only declared after an inner solve to pgtol.
    bool inexactInner = false;
    // "patientinfeasibility": only penalty increases after an inner solve that
    // converged and left the violation no lower than 0.9 times the least seen
    // count towards the infeasibility verdict.
    bool patientInfeasibility = false;
    // "keepbest": a solve that does not meet the constraints returns the best
    // outer iterate seen (least violation, or least f among those within
    // constraintsTol) instead of the last one.
    bool keepBest = false;
    // "confirmsolution": constraints met after an inner solve that stopped
    // early call for another outer iteration instead of ending the solve.
    bool confirmSolution = false;
    // "saddlecheck": before declaring success with every multiplier zero, one
    // inner solve from a point nearby must not find a lower value.
    bool saddleCheck = false;
    // "shortfirststep": while the inner solve starts from the start point x0,
    // its first step moves no variable by more than max(1, |x0|_inf).
    bool shortFirstStep = false;
    // "kkttest": success needs all three first-order measures at once: each
    // constraint's violation within constraintsTol relative to its own scale
    // max(1, |cl_i|, |cu_i|), complementarity within constraintsTol, and the
    // projected gradient of the Lagrangian f + y^T c within
    // max(pgtol, stationarityFloor) relative to max(1, |projected gradient of
    // f at x0|_inf). The floor: a step search that compares values of f in
    // double precision certifies a gradient down to about sqrt(eps) relative
    // to it (below, the decrease it would see is lost to rounding), so asking
    // for less than 64 sqrt(eps) ~ 1e-6 fails solves at their best point. That gradient is the inner
    // solve's own projected gradient once y has been updated to rho a, so the
    // test costs one evaluation of f at x0 and nothing per iteration. An inner
    // solve that stops early at a feasible point is repeated with the
    // relative-reduction test off; when two such solves still end short of it
    // the solve ends with SUBOPTIMAL and StopReason::STATIONARITY_NOT_REACHED.
    // While the violation is within tolerance the penalty does not grow.
    bool kktTest = false;
    static constexpr Scalar stationarityFloor = 1e-6;
    // "penaltygrowth": the factor by which rho grows (2), a number > 1.
    Scalar penaltyGrowth = 2.0;

    // Empty when every setting lies in its range, else what is wrong:
    // "penaltygrowth must be a number > 1, got 1".
    std::string validate() const;
};

// Augmented-Lagrangian method for lb <= x <= ub and cl <= c(x) <= cu. Each outer
// iteration minimises the augmented Lagrangian with L-BFGS-B, then updates the
// multipliers y <- rho a and doubles the penalty rho when the constraint
// violation did not halve.
//
//     AugmentedLagrangian solver(problem, 10, false);
//     solver.setParameter("constraintsTol", 1e-8);
//     SolverStatus status = solver.solve();
//     const Scalar* x = solver.x();   // also y(), f(), slack(), iter(), ...
//
// Parameters by name (case-insensitive): "pgtol" and "factr" for the inner
// solver (its defaults when not set), "constraintstol" (violation and
// complementarity tolerance, default 1e-4), "maxiter" (outer iterations,
// default 50; negative or NaN means 0, values beyond size_t mean no limit),
// "verbose", the names of AugmentedLagrangianSafeguards, and the inner
// solver's other parameters ("maxls", "acceptwarningstep", ...). Running out
// of outer iterations (or allowing none) reports SUBOPTIMAL, never SOLVED.
// Messages of the outer loop and of the inner solves go to the output sink
// given at construction; summary() tells what ended the solve.
class AugmentedLagrangian {
public:
    AugmentedLagrangian(MivoNLP& mivoNLP, size_t correctionPairs, bool verbose, OutputSink& output = consoleSink());

    // False for an unknown name; throws std::invalid_argument, naming the
    // range, for a "penaltygrowth" outside it.
    bool setParameter(std::string parameter, Scalar value);
    // The range a parameter accepts, as text, when value lies outside it
    // (nullptr otherwise): "constraintstol" a number >= 0, "penaltygrowth" a
    // number > 1, "maxiter" a count >= 0, the inner solver's as parameterRange
    // says.
    static const char* parameterRange(std::string parameter, Scalar value);
    // The defaults of "constraintstol" and "maxiter".
    static constexpr Scalar defaultConstraintsTol = 1e-4;
    static constexpr std::size_t defaultMaxIter = 50;
    const AugmentedLagrangianSafeguards& safeguards() const { return _safeguards; }
    // The safeguards and the settings of the inner solves, also to be set
    // directly (the inner iteration limit among them, which has no name here).
    AugmentedLagrangianSafeguards& safeguards() { return _safeguards; }
    LBFGSBSettings& innerSettings() { return _innerSettings; }
    SolverStatus solve();

    const Scalar* x();
    const Scalar* y();
    // Projected gradient of the augmented Lagrangian at x().
    const Scalar* g();
    // Objective value f(x()) of the problem itself.
    Scalar f();
    // Complementarity measure: the most negative product of a multiplier and the
    // distance of c(x) from the bound it belongs to (0 when there is none).
    Scalar slack();
    int iter();
    int funEval();
    int inner();
    const AugmentedLagrangianSummary& summary() const;

private:
    AugmentedLagrangian();
    AugmentedLagrangian(const AugmentedLagrangian&);

    MivoNLP& _mivoNLP;
    double _constraintsTol;
    size_t _correctionPairs;
    Scalar _f;
    Vector _x;
    Vector _augLagG;
    Vector _y;
    Scalar _slack;
    size_t _maxIter;
    size_t _iter;
    size_t _funEval;
    size_t _inner;
    LBFGSBSettings _innerSettings;
    AugmentedLagrangianSafeguards _safeguards;
    bool _verbose;
    OutputSink* _output;
    AugmentedLagrangianSummary _summary;
};

} // namespace dezovuvavu
