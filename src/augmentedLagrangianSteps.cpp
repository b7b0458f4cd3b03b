// The computations and safeguard rules of the augmented-Lagrangian outer loop.

#include "augmentedLagrangianSteps.hpp"

#include <algorithm>
#include <cmath>

namespace dezovuvavu::detail::outerLoop {

bool BestPoint::better(Scalar otherViolation, Scalar otherF, Scalar tol) const
{
    if (!valid) return true;
    if (otherViolation <= tol && violation <= tol) return otherF < f;
    return std::max(otherViolation, tol) < std::max(violation, tol);
}

void BestPoint::offer(const Vector& point, Scalar pointViolation, Scalar pointF, Scalar tol)
{
    if (std::isnan(pointViolation) || !better(pointViolation, pointF, tol)) return;
    *x = point;
    violation = pointViolation;
    f = pointF;
    valid = true;
}

Scalar violationNorm(const Vector& errorL, const Vector& errorU, Vector& violation)
{
    violation = errorL.cwiseMin(0.0) + errorU.cwiseMax(0.0);
    return violation.size() > 0 ? violation.lpNorm<Eigen::Infinity>() : 0.0;
}

Scalar complementarity(const Vector& errorL, const Vector& errorU, const Vector& y)
{
    Scalar slack = 0;
    for (Index i = 0; i < y.size(); ++i) {
        if (errorL[i] == errorU[i]) continue;
        if (errorL[i] > 0 && y[i] < 0) slack = std::min(slack, errorL[i] * y[i]);
        if (errorU[i] < 0 && y[i] > 0) slack = std::min(slack, errorU[i] * y[i]);
    }
    return slack;
}

bool withinTolerances(const Vector& violation, const Eigen::Ref<const Vector>& tolerances)
{
    return (violation.array().abs() <= tolerances.array()).all();
}

Scalar toleranceRatio(const Vector& violation, const Eigen::Ref<const Vector>& tolerances)
{
    Scalar ratio = 0;
    for (Index i = 0; i < violation.size(); ++i) {
        const Scalar size = std::fabs(violation[i]);
        if (std::isnan(size)) return size;
        if (size > 0) ratio = std::max(ratio, tolerances[i] > 0 ? size / tolerances[i] : infinity);
    }
    return ratio;
}

bool complementarityWithin(const Vector& errorL, const Vector& errorU, const Vector& y,
                           const Eigen::Ref<const Vector>& tolerances, Scalar tol)
{
    for (Index i = 0; i < y.size(); ++i) {
        if (errorL[i] == errorU[i]) continue;
        if (errorL[i] > tolerances[i] && y[i] < 0 && !(errorL[i] * y[i] > -tol)) return false;
        if (errorU[i] < -tolerances[i] && y[i] > 0 && !(errorU[i] * y[i] > -tol)) return false;
    }
    return true;
}

// HS 13 has its minimum at a cusp of the feasible set, (1, 0), where no
// multiplier exists: its last iterates sit just outside, at x1 = 1.0017, with a
// violation of 5e-9 and a multiplier of 1e5, so that f is 3e-3 below f*. Every
// relative measure passes there; the product of the two does not.
Scalar violationCost(const Vector& violation, const Vector& y)
{
    return violation.size() > 0 ? violation.cwiseAbs().cwiseProduct(y.cwiseAbs()).maxCoeff() : 0.0;
}

bool penaltyTooSmall(SolverStatus status, Scalar violation)
{
    return (status == SolverStatus::SUBOPTIMAL || status == SolverStatus::UNBOUNDED) && violation > tooSmallPenaltyViolation;
}

Scalar progressFactor(const Vector& violation, const Vector& y, Scalar rho)
{
    Scalar factor = 0;
    for (Index i = 0; i < violation.size(); ++i)
        factor = std::max(factor, std::max(std::fabs(violation[i]), -y[i] / rho));
    return factor;
}

Scalar complementarityProgressFactor(const Vector& augmentedError, const Vector& y, Scalar rho,
                                     const Vector& scale)
{
    Scalar factor = 0;
    for (Index i = 0; i < y.size(); ++i)
        factor = std::max(factor, std::fabs(augmentedError[i] - y[i] / rho) / scale[i]);
    return factor;
}

void constraintScales(const Vector& cl, const Vector& cu, Vector& scale)
{
    scale.setOnes();
    for (Index i = 0; i < cl.size(); ++i) {
        if (std::isfinite(cl[i])) scale[i] = std::max(scale[i], std::fabs(cl[i]));
        if (std::isfinite(cu[i])) scale[i] = std::max(scale[i], std::fabs(cu[i]));
    }
}

Scalar startGradientSize(MivoNLP& problem, const Vector& start, const Vector& lb, const Vector& ub)
{
    const Vector x = start.cwiseMax(lb).cwiseMin(ub);
    Vector g = Vector::Zero(x.size());
    Scalar f = 0;
    problem.functionValueAndGradient(x.data(), f, g.data());
    const Vector pg = g.cwiseMax(x - ub).cwiseMin(x - lb);
    return pg.size() > 0 ? pg.lpNorm<Eigen::Infinity>() : 0.0;
}

void perturbInside(const Vector& x, const Vector& lb, const Vector& ub, Scalar size, Vector& moved)
{
    for (Index i = 0; i < x.size(); ++i) {
        const Scalar step = size * std::max<Scalar>(1.0, std::fabs(x[i]));
        const Scalar up = std::min(x[i] + step, ub[i]), down = std::max(x[i] - step, lb[i]);
        const bool preferUp = i % 2 == 0;
        moved[i] = (preferUp ? up - x[i] >= x[i] - down : up - x[i] > x[i] - down) ? up : down;
    }
}

bool keepsCorrectionPairs(const AugmentedLagrangianSafeguards& safeguards, std::size_t iter, bool penaltyRaised)
{
    return safeguards.warmPairs && iter > 0 && !(safeguards.freshPairsOnIncrease && penaltyRaised);
}

std::size_t innerCorrectionPairs(const AugmentedLagrangianSafeguards& safeguards, std::size_t pairs,
                                 std::size_t constraints)
{
    return pairs + std::min(safeguards.extraPairs, constraints);
}

namespace {

// y clipped to +-bound; whether that changed a finite estimate.
bool clip(Scalar bound, Vector& y)
{
    const bool clipped = (y.array().abs() > bound).any();
    y = y.cwiseMax(-bound).cwiseMin(bound);
    return clipped;
}

} // namespace

bool multiplierEstimate(const Vector& augmentedError, Scalar rho, Scalar bound, Vector& y)
{
    y = rho * augmentedError;
    return clip(bound, y);
}

bool multiplierEstimate(const Vector& augmentedError, const Vector& rho, Scalar bound, Vector& y)
{
    y = rho.cwiseProduct(augmentedError);
    return clip(bound, y);
}

// With a = c + y/rho - P(c + y/rho), a - y/rho = c - P(c + y/rho): for an
// equality the violation; for an inequality the violation where c lies
// outside its bounds, and otherwise the smaller of the distance to the bound
// the multiplier belongs to and |y|/rho, which is zero exactly where
// feasibility and complementarity hold.
void constraintProgress(const Vector& augmentedError, const Vector& y, const Vector& rho, const Vector& scale,
                        Vector& progress)
{
    progress = (augmentedError - y.cwiseQuotient(rho)).cwiseAbs().cwiseQuotient(scale);
}

bool raiseStalledPenalties(const Vector& progress, Scalar tol, Scalar growth, Vector& rho, Vector& previous)
{
    bool raised = false;
    for (Index i = 0; i < progress.size(); ++i) {
        if (progress[i] > requiredReduction * previous[i] && !(progress[i] < tol)) {
            rho[i] *= growth;
            raised = true;
        }
    }
    previous = progress;
    return raised;
}

// The first iteration of an inner solve without correction pairs steps along
// the projected gradient of the augmented Lagrangian with the identity for its
// Hessian. At a start far from feasibility that gradient is about
// rho J(x0)^T c(x0): the violation times the constraint slopes, a size that
// says nothing about the distance to a solution. On a boxed problem the first
// trial is then a corner of the box, and the step search only interpolates
// back along that line, often into another basin. (HS 60 from (2, 2, 2): the
// first point accepted is near (-1.5, -1.5, -1.5); its constraint is even in
// x2 and x3, and the solve settles at the local minimum with x2, x3 < 0.) The
// short first step confines that one unscaled step from x0 to the trust region
// x0 +- max(1, |x0|_inf), the size of the start itself: it can bring the
// largest coordinate of x0 to zero but not carry it past zero. Later steps are
// scaled by curvature pairs, and a first step already inside the region (a
// moderate gradient) is left as it was.
Scalar firstStepLimit(const AugmentedLagrangianSafeguards& safeguards, bool fromStart, Scalar startScale)
{
    return safeguards.shortFirstStep && fromStart ? startScale : infinity;
}

Scalar firstInnerTolerance(const AugmentedLagrangianSafeguards& safeguards, Scalar pgtol)
{
    return safeguards.inexactInner ? std::max(pgtol, looseInnerTol) : pgtol;
}

Scalar nextInnerTolerance(Scalar innerTol, Scalar pgtol, Scalar violation, bool met, Scalar factor)
{
    return met ? pgtol : std::max(pgtol, std::min(innerTol, factor * violation));
}

// Without the patient test every increase counts towards the verdict; with it
// only those after a converged inner solve that did not lower the violation
// markedly: failed inner solves and steady progress do not make a problem
// infeasible.
bool countsTowardsInfeasibility(const AugmentedLagrangianSafeguards& safeguards, SolverStatus status,
                                Scalar violation, Scalar leastViolation)
{
    return !safeguards.patientInfeasibility || (status == SolverStatus::SOLVED && violation > stalledRatio * leastViolation);
}

// A run of penalty increases that does not lower the violation says that the
// inner solves are stuck, which an infeasible problem explains, but so does a
// basin of the augmented Lagrangian that the first, weakly penalised inner
// solves led into: a local minimiser of the violation away from the feasible
// set. (HS 104 is feasible only where f <= 4.2, a thin sliver around its
// minimum f* = 3.95; once scaled, its first inner solve moves x1 to its lower
// bound, where the violation has a local minimum of 1.4e-3. HS 63's objective
// is concave: at the first penalty its second inner solve moves x1 and x3 to
// their bounds, where the violation has a local minimum.) Starting once more
// from x0 and the start multipliers lets the violation, weighted more
// heavily, steer the first inner solve from the start instead: with the
// penalty of the last inner solve that still made progress, or one increase
// above the first penalty where that was the first (the same penalty would
// retrace the first pass). The penalty the run ended with would make the
// augmented Lagrangian too ill-conditioned for the inner solver. A problem
// that is infeasible runs into the limit again. Where no inner solve after the
// first one lowered the violation, nothing says the problem is feasible, and
// the verdict stands at once. Progress is recorded as each inner solve ends,
// not inferred from the run of increases: some of those do not count (a
// failed inner solve), and which ones depends on rounding.
bool restartsBeforeVerdict(const AugmentedLagrangianSafeguards& safeguards, bool restartedAlready,
                           bool progressAfterFirst)
{
    return safeguards.patientInfeasibility && !restartedAlready && progressAfterFirst;
}

// Inner solves that fail at a growing penalty do not count towards the
// verdict, but they say no more for feasibility than converged ones: a run of
// them that leaves the violation at a local minimum (HS 63 once its first inner
// solves stop on the relative reduction of f: 0.39 at penalties up to 1e44)
// would otherwise spend the outer iterations before the restart from x0,
// which is cheap next to them.
bool restartDue(std::size_t countingIncreases, Scalar stalledPenalty, Scalar rho)
{
    return countingIncreases > maxConsecutiveRhoIncreases || (stalledPenalty > 0 && rho >= stalledGrowth * stalledPenalty);
}

Scalar restartPenalty(const AugmentedLagrangianSafeguards& safeguards, Scalar progressPenalty)
{
    return std::max(progressPenalty, safeguards.penaltyGrowth * safeguards.initialPenalty);
}

bool lowersViolation(Scalar violation, Scalar leastViolation)
{
    return violation <= stalledRatio * leastViolation;
}

bool confirmsSolution(const AugmentedLagrangianSafeguards& safeguards, SolverStatus status)
{
    return status == SolverStatus::SOLVED || !safeguards.confirmSolution;
}

} // namespace dezovuvavu::detail::outerLoop
