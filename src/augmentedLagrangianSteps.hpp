#pragma once

// The pieces of the augmented-Lagrangian outer loop: what one outer iteration
// hands the next, what it measures at an inner solution, and the computations
// and safeguard rules that solve() composes. Internal to the solver.

#include <dezovuvavu/augmentedLagrangian.hpp>

#include <cstddef>
#include <limits>

namespace dezovuvavu {
namespace detail::outerLoop {

constexpr Scalar infinity = std::numeric_limits<Scalar>::infinity();
// A violation above this after an inner solve that gave up says the penalty
// is too weak to hold the iterates near the constraints.
constexpr Scalar tooSmallPenaltyViolation = 100.0;
// stopdiverging: an inner solve stops where the violation exceeds
// tooSmallPenaltyViolation and this many times the violation at its start.
constexpr Scalar divergingGrowth = 100.0;
// The progress measure has to fall to this fraction of its previous value, or
// the penalty grows.
constexpr Scalar requiredReduction = 0.5;
// More consecutive penalty increases than this make the problem infeasible.
constexpr std::size_t maxConsecutiveRhoIncreases = 20;
// inexactinner: the first inner tolerance (later ones follow innertolfactor
// times the violation).
constexpr Scalar looseInnerTol = 1e-2;
// patientinfeasibility: a violation above this fraction of the least seen is
// no progress.
constexpr Scalar stalledRatio = 0.9;
// patientinfeasibility: the growth of the penalty, without the violation
// falling, after which the restart from x0 comes whatever the inner solves
// reported: f then weighs less than the square root of the machine epsilon
// against the violation, and no further increase moves the inner solution.
constexpr Scalar stalledGrowth = 1e8;
// saddlecheck: inner solves from a nearby point per solve, and the decrease
// (relative to max(1, |value|)) that tells a saddle from a minimum.
constexpr int maxSaddleChecks = 3;
constexpr Scalar saddleDecrease = 1e-8;
// kkttest: full inner solves that may end short of stationarity at a feasible
// point before the solve gives up.
constexpr int maxNonStationary = 2;

// keepbest: the best outer iterate, kept in storage of the solver's. Within
// the tolerance the lower f wins, otherwise the lower violation.
struct BestPoint {
    Vector* x = nullptr;
    Scalar violation = infinity;
    Scalar f = infinity;
    bool valid = false;

    bool better(Scalar otherViolation, Scalar otherF, Scalar tol) const;
    void offer(const Vector& point, Scalar pointViolation, Scalar pointF, Scalar tol);
};

// The signed violation e (e_i < 0 below cl_i, e_i > 0 above cu_i) into
// violation, and its infinity norm (0 without constraints).
Scalar violationNorm(const Vector& errorL, const Vector& errorU, Vector& violation);

// Complementarity: the most negative product of a multiplier and the distance
// of c(x) from the bound it belongs to; a multiplier may be nonzero only on an
// active bound. Equality constraints are skipped.
Scalar complementarity(const Vector& errorL, const Vector& errorU, const Vector& y);

// With a tolerance per constraint: whether every |violation_i| <= tolerances_i.
bool withinTolerances(const Vector& violation, const Eigen::Ref<const Vector>& tolerances);

// With a tolerance per constraint: the largest |violation_i| / tolerances_i
// (0 for a constraint met exactly, infinity for one violated with a tolerance
// of 0, NaN where a violation is), at most 1 exactly where withinTolerances() holds. keepbest compares
// points by it, so that the point it keeps meets the same test as the rest.
Scalar toleranceRatio(const Vector& violation, const Eigen::Ref<const Vector>& tolerances);

// Complementarity with a tolerance per constraint: every constraint whose
// value lies farther than its tolerance from the bound its multiplier belongs
// to has that multiplier times the distance within tol (a constraint that
// close to its bound is active within the accuracy it is held to, and its
// multiplier stands). Equality constraints are skipped.
bool complementarityWithin(const Vector& errorL, const Vector& errorU, const Vector& y,
                           const Eigen::Ref<const Vector>& tolerances, Scalar tol);

// kkttest: what the violation that is left costs in f to first order, the
// largest |y_i| |violation_i|. A violation within tolerance is no answer
// where the constraint is so steep against f that it still buys a lower f.
Scalar violationCost(const Vector& violation, const Vector& y);

// An inner solve that gave up (SUBOPTIMAL or UNBOUNDED) far from feasibility
// says the penalty is too weak to hold it near the constraints.
bool penaltyTooSmall(SolverStatus status, Scalar violation);

// The progress measure: the violation, and for inequalities the part of the
// multiplier of a lower bound that pulls the wrong way.
Scalar progressFactor(const Vector& violation, const Vector& y, Scalar rho);

// complementarityprogress: the progress measure max_i |a_i - y_i / rho| /
// scale_i = max_i |c_i - P_i(c_i + y_i / rho)| / scale_i, with y the
// multipliers the inner solve used (a the augmented constraint error).
Scalar complementarityProgressFactor(const Vector& augmentedError, const Vector& y, Scalar rho,
                                     const Vector& scale);

// The scale of each constraint: max(1, |cl_i|, |cu_i|) over the finite bounds.
void constraintScales(const Vector& cl, const Vector& cu, Vector& scale);

// Infinity norm of the projected gradient of f at the start point (projected
// into the box): the size against which stationarity is measured. One
// evaluation of f.
Scalar startGradientSize(MivoNLP& problem, const Vector& start, const Vector& lb, const Vector& ub);

// A point inside the box near x: each coordinate moves by size max(1, |x_i|),
// in alternating directions, and towards the inside where a bound is near.
void perturbInside(const Vector& x, const Vector& lb, const Vector& ub, Scalar size, Vector& moved);

// warmpairs: whether the inner solve of outer iteration iter starts with the
// previous one's correction pairs; with freshpairsonincrease not after an
// outer iteration that raised the penalty.
bool keepsCorrectionPairs(const AugmentedLagrangianSafeguards& safeguards, std::size_t iter, bool penaltyRaised);

// extrapairs: the correction pairs of the inner solves, given the solver's
// own and the number of constraints.
std::size_t innerCorrectionPairs(const AugmentedLagrangianSafeguards& safeguards, std::size_t pairs,
                                 std::size_t constraints);

// The first-order multiplier estimate rho_i a_i (rho_i = rho without a
// penalty per constraint) into y, kept within +-bound. Whether the bound
// changed an estimate.
bool multiplierEstimate(const Vector& augmentedError, Scalar rho, Scalar bound, Vector& y);
bool multiplierEstimate(const Vector& augmentedError, const Vector& rho, Scalar bound, Vector& y);

// perconstraintpenalty: each constraint's progress measure
// |c_i - P_i(c_i + y_i / rho_i)| = |a_i - y_i / rho_i|, with y the
// multipliers the inner solve used, relative to the constraint's scale.
void constraintProgress(const Vector& augmentedError, const Vector& y, const Vector& rho, const Vector& scale,
                        Vector& progress);
// perconstraintpenalty: multiplies rho_i by growth where progress_i did not
// fall to requiredReduction times previous_i and is not within tol; previous
// then takes the new measures. Whether any penalty grew.
bool raiseStalledPenalties(const Vector& progress, Scalar tol, Scalar growth, Vector& rho, Vector& previous);

// shortfirststep: the limit on the first step of an inner solve (infinity: none).
Scalar firstStepLimit(const AugmentedLagrangianSafeguards& safeguards, bool fromStart, Scalar startScale);

// inexactinner: the tolerance of the first inner solve, and of the next one
// after an outer iteration that left the given violation.
Scalar firstInnerTolerance(const AugmentedLagrangianSafeguards& safeguards, Scalar pgtol);
// met: the violation is within the constraint tolerance.
Scalar nextInnerTolerance(Scalar innerTol, Scalar pgtol, Scalar violation, bool met, Scalar factor);

// patientinfeasibility: whether a penalty increase after this inner solve
// counts towards the infeasibility verdict.
bool countsTowardsInfeasibility(const AugmentedLagrangianSafeguards& safeguards, SolverStatus status,
                                Scalar violation, Scalar leastViolation);

// patientinfeasibility: whether an inner solve that left this violation
// lowered the least violation seen before it markedly.
bool lowersViolation(Scalar violation, Scalar leastViolation);

// patientinfeasibility: whether a penalty limit reached far from the start
// sends the solve back to the start once before the infeasibility verdict:
// where an inner solve after the first one lowered the violation.
bool restartsBeforeVerdict(const AugmentedLagrangianSafeguards& safeguards, bool restartedAlready,
                           bool progressAfterFirst);

// patientinfeasibility: whether the run of penalty increases calls for that
// restart: as many that count towards the verdict as the verdict needs, or
// increases in a row that left the violation where it was, whatever the inner
// solves reported, from stalledPenalty (0: none) up to rho, by stalledGrowth.
bool restartDue(std::size_t countingIncreases, Scalar stalledPenalty, Scalar rho);

// patientinfeasibility: the penalty that restart starts with, given that of
// the last inner solve that lowered the violation: the larger of it and one
// increase above the first penalty.
Scalar restartPenalty(const AugmentedLagrangianSafeguards& safeguards, Scalar progressPenalty);

// confirmsolution: whether an inner solve that ended with status may end the
// outer loop once the constraints are met.
bool confirmsSolution(const AugmentedLagrangianSafeguards& safeguards, SolverStatus status);

} // namespace detail::outerLoop

// What one outer iteration hands the next.
struct AugmentedLagrangian::OuterState {
    Scalar rho = 1.0;                    // the penalty of the next inner solve
    SolverStatus status = SolverStatus::SOLVED;        // of the last inner solve, then of the solve
    StopReason reason = StopReason::NONE;
    Scalar oldFactor = detail::outerLoop::infinity; // the previous progress measure
    std::size_t consecutiveRhoIncreases = 0;
    Scalar stalledPenalty = 0;           // patientinfeasibility: rho before the increases in a row that left the violation (0: none)
    Scalar innerTol = 0;                 // the inner solves' pgtol (inexactinner)
    Scalar innerTolFun = 0;              // and their factr (kkttest drops it)
    bool fromStart = true;               // the inner solve starts from x0 (shortfirststep)
    Scalar startScale = 1;               // max(1, |x0|_inf) (shortfirststep)
    Scalar leastViolation = detail::outerLoop::infinity; // patientinfeasibility
    Scalar progressPenalty = 0;          // patientinfeasibility: rho of the last inner solve that lowered the violation
    bool progressAfterFirst = false;     // patientinfeasibility: an inner solve after the first lowered it
    detail::outerLoop::BestPoint best;           // keepbest
    int saddleChecks = 0;                // saddlecheck
    Scalar stationarityScale = 1;        // kkttest: max(1, |projected gradient of f at x0|)
    int nonStationary = 0;               // kkttest: feasible, full inner solves short of stationarity
    bool feasibleLast = false;           // kkttest: the last outer iterate was feasible
    bool restartedBeforeVerdict = false; // patientinfeasibility: the one restart from x0 is spent
    bool penaltyRaised = false;          // the last outer iteration raised rho (freshpairsonincrease)
    bool multipliersClipped = false;     // the last multiplier update met multiplierbound
};

// What an outer iteration measures at its inner solution. The constraint
// errors are the augmented problem's own, valid until its next evaluation.
struct AugmentedLagrangian::Measures {
    const Vector& errorL;      // c(x) - cl
    const Vector& errorU;      // c(x) - cu
    Scalar violation;          // largest violation of a general constraint
    Scalar relativeViolation;  // largest violation relative to each constraint's scale
    bool met;                  // violation < constraintsTol, or each within its tolerance
    bool withinTolerance;      // kkttest: relativeViolation < constraintsTol, or each within its tolerance
    Scalar f;                  // f itself: the augmented Lagrangian less its penalty term
    bool stoppedOnReduction;   // the inner solve ended on the relative reduction of its objective
};

} // namespace dezovuvavu
