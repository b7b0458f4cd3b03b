#pragma once

#include <dezovuvavu/augmentedLagrangianSettings.hpp>
#include <dezovuvavu/lbfgsb.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace dezovuvavu {

namespace detail {
class PairCorrection;
}

// The bound-constrained view of a constrained problem for fixed multipliers y
// and penalty rho: the augmented Lagrangian
//
//     f(x) + rho/2 sum_i a_i^2,   gradient  grad f(x) + J(x)^T (rho a),
//     a_i = min(c_i(x) - cl_i + y_i/rho, 0) + max(c_i(x) - cu_i + y_i/rho, 0).
//
// Each evaluation asks the wrapped problem once for f and its gradient, once for
// c(x) and once for a product J(x)^T v; the Jacobian itself is never formed,
// and nothing is allocated after construction.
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
    // A penalty per constraint, rho_i in place of rho above (m entries).
    void setParams(const Vector& rho, const Vector& y);
    // The penalty term rho/2 sum_i a_i^2 (sum_i rho_i/2 a_i^2 with a penalty
    // per constraint) of the last evaluation.
    Scalar penaltyTerm() const;
    size_t m();
    // With reuse on, an evaluation at exactly the point of the previous one
    // takes f, its gradient and c(x) from it instead of asking the problem
    // again: each inner solve starts where the last one ended, at a point
    // whose f and c the outer loop's new rho and y do not change, and the
    // solve ends there too. Off, every call reaches the problem.
    void reuseLastPoint(bool reuse);
    // f at x into value and its gradient into gradient, from the last
    // evaluation where reuse allows.
    void objective(const Scalar* x, Scalar& value, Scalar* gradient);
    // The evaluations of f answered from the kept one since the last call:
    // calls that reached no function of the problem's.
    size_t takeReusedEvaluations();
    // From the next evaluation on, until called again: the callback asks the
    // inner solve to stop once the violation of the constraints (largest
    // |c_i - P_i(c_i)|) at its iterate exceeds both floor and growth times the
    // violation at the first evaluation. An infinite floor never stops.
    void limitViolation(Scalar floor, Scalar growth);
    // Whether that limit stopped the last inner solve (not the problem's own
    // callback).
    bool violationLimitReached() const;
    // From now on (until called with nullptr) c at every evaluation and at
    // every iterate of the inner solves goes to `pairs`, which brings the
    // inner solver's correction pairs to new penalties and multipliers.
    void reportIterates(detail::PairCorrection* pairs);

private:
    AugmentedNLP(const AugmentedNLP&);
    AugmentedNLP& operator=(const AugmentedNLP&);

    MivoNLP& _mivoNLP;
    size_t _n;
    size_t _m;
    Scalar _rho;
    // With a penalty per constraint: its penalties (made once, m entries).
    bool _perConstraint = false;
    Vector _rhoPerConstraint;
    Vector _y;
    Vector _cl;
    Vector _cu;
    Vector _constraintErrorL;
    Vector _constraintErrorU;
    Vector _augmentedConstraintError;
    // Scratch of each evaluation, made once here: c(x), the weights rho a of
    // the Jacobian-transpose product, and the product J(x)^T (rho a).
    Vector _constraintValues;
    Vector _penaltyWeights;
    Vector _penaltyGradient;
    // reuseLastPoint: the points of the last evaluation of f and of c, f and
    // its gradient there (c(x) stays in _constraintValues).
    bool _reuse = false;
    bool _objectiveKept = false;
    bool _constraintsKept = false;
    Vector _objectivePoint;
    Vector _constraintPoint;
    Scalar _keptObjective = 0;
    Vector _keptGradient;
    size_t _reusedEvaluations = 0;
    // limitViolation: its floor and growth, the violation of the last
    // evaluation and of the first one after the call (negative until then),
    // and whether the limit stopped the solve.
    Scalar _violationFloor;
    Scalar _violationGrowth = 1;
    Scalar _lastViolation = 0;
    Scalar _startViolation = -1;
    bool _violationLimitReached = false;
    detail::PairCorrection* _pairs = nullptr;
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
// Settings as AugmentedLagrangianSettings describes them (its defaults are the
// solver's), set by name with setParameter or directly through settings().
// Running out of outer iterations (or allowing none) reports SUBOPTIMAL, never
// SOLVED. Messages of the outer loop and of the inner solves go to the output
// sink given at construction; summary() tells what ended the solve.
class AugmentedLagrangian {
public:
    AugmentedLagrangian(MivoNLP& mivoNLP, size_t correctionPairs, bool verbose, OutputSink& output = consoleSink());

    // As setParameter(AugmentedLagrangianSettings&, ...) describes: false for
    // an unknown name; std::invalid_argument, naming the range, for a value
    // outside it ("penaltygrowth" 1, say), except under the names a plain
    // caller has always used ("pgtol", "factr", "constraintstol", "maxiter",
    // "verbose").
    bool setParameter(std::string parameter, Scalar value);
    // The range a parameter accepts, as text, when value lies outside it
    // (nullptr otherwise): "constraintstol" a number >= 0, "penaltygrowth" a
    // number > 1, "maxiter" a count >= 0, the inner solver's as parameterRange
    // says.
    static const char* parameterRange(std::string parameter, Scalar value);
    // The settings as setParameter left them, also to be set directly.
    AugmentedLagrangianSettings& settings() { return _settings; }
    const AugmentedLagrangianSettings& settings() const { return _settings; }
    const AugmentedLagrangianSafeguards& safeguards() const { return _settings.safeguards; }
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

    struct OuterState;
    struct Measures;
    enum class Next { iterate, stop };
    enum class KktOutcome { met, notMet, stalled };

    // The steps of solve(); augmentedLagrangianSteps.hpp holds the state they
    // pass on and the safeguards' rules.
    OuterState beginSolve(AugmentedNLP& problem, LBFGSB& solver);
    Next outerIteration(AugmentedNLP& problem, LBFGSB& solver, OuterState& state);
    SolverStatus innerSolve(AugmentedNLP& problem, LBFGSB& solver, OuterState& state);
    Measures measure(AugmentedNLP& problem, LBFGSB& solver, const OuterState& state);
    void offerBest(OuterState& state, const Measures& measures) const;
    void restartWithLargerPenalty(AugmentedNLP& problem, LBFGSB& solver, OuterState& state);
    void restartBeforeVerdict(AugmentedNLP& problem, LBFGSB& solver, OuterState& state);
    void updateMultipliers(AugmentedNLP& problem, OuterState& state);
    void updatePenalty(OuterState& state, const Measures& measures, Scalar factor);
    std::optional<Next> convergenceTest(LBFGSB& solver, OuterState& state, const Measures& measures);
    bool plainTest(const OuterState& state, const Measures& measures) const;
    bool complementarityMet(const Measures& measures) const;
    // The per-constraint tolerances as a vector (empty when the setting is).
    Eigen::Map<const Vector> constraintTolerances() const;
    KktOutcome kktTest(const LBFGSB& solver, OuterState& state, const Measures& measures);
    bool saddleCheckFindsLower(LBFGSB& solver, OuterState& state);
    bool penaltyLimitReached(OuterState& state) const;
    void finishSolve(AugmentedNLP& problem, OuterState& state);
    void reportProgress(const OuterState& state, const Measures& measures) const;
    void reportSummary() const;

    MivoNLP& _mivoNLP;
    size_t _correctionPairs;
    Scalar _f;
    Vector _x;
    Vector _augLagG;
    Vector _y;
    Scalar _slack;
    size_t _iter;
    size_t _funEval;
    size_t _inner;
    AugmentedLagrangianSettings _settings;
    OutputSink* _output;
    AugmentedLagrangianSummary _summary;
    // Storage of solve(), made once here: the signed violation, each
    // constraint's scale for the kkttest, and with a penalty per constraint the
    // penalties, the progress measures and their previous values (m entries
    // each); the variable bounds, a
    // point near x for the saddle check, the best point for keepbest, and the
    // gradient that the final evaluation of f writes and nobody reads (n
    // entries each).
    Vector _violation;
    Vector _constraintScale;
    Vector _penalties;
    Vector _progress;
    Vector _previousProgress;
    Vector _lb;
    Vector _ub;
    Vector _nearby;
    Vector _bestX;
    Vector _discardedGradient;
    // correctpairs: what brings the kept pairs to new penalties and
    // multipliers, made by solve() for its inner solver (null otherwise).
    detail::PairCorrection* _pairCorrection = nullptr;
};

} // namespace dezovuvavu
