#pragma once

// The settings of the augmented-Lagrangian solver, with their defaults and
// their ranges, and how parameter names map onto them.

#include <dezovuvavu/lbfgsbStepper.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace dezovuvavu {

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
    // "innertolfactor": with inexactinner, the fraction of the violation that
    // the next inner tolerance follows, a number > 0. The multiplier update
    // after an inner solve to tolerance t errs by about t in the gradient of
    // the Lagrangian; a tolerance far below the violation the outer iteration
    // leaves buys no better multipliers.
    Scalar innerTolFactor = 0.1;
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
    // "saddlestep": the saddle check's nearby point moves each variable by
    // saddleStep max(1, |x_i|), a number > 0. Along a direction where f
    // changes at third order (the origin of -x1 x2 x3), the decrease found at
    // that distance is about saddleStep^3 times the third derivative; at
    // 1e-3 it is below the check's 1e-8 (relative to max(1, |f|)) for a
    // third derivative of order ten, at 1e-2 far above it.
    Scalar saddleStep = 1e-3;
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
    // "objectivescale": with kkttest, the factor s > 0 by which the caller
    // scaled f before handing it to the solver (the solver's f is s times the
    // caller's). The violation left at a success may cost f (measured as the
    // largest |y_i violation_i|) no more than the stationarity tolerance
    // relative to max(1, |f|) in the caller's units, max(s, |f|) in the
    // solver's: measured against max(1, |f|) in the solver's units, an f
    // scaled down by s would be allowed an error 1 / s times that in the
    // caller's units.
    Scalar objectiveScale = 1.0;
    // "perconstraintpenalty": each constraint has a penalty of its own, raised
    // by penaltyGrowth only where that constraint did not make progress: where
    // |c_i(x) - P_i(c_i(x) + y_i / rho_i)| (P_i the projection onto
    // [cl_i, cu_i], y_i the multiplier the inner solve used: for an equality
    // its violation, for an inequality how far it is from complementarity) did
    // not fall to half its previous value and is not yet within
    // constraintsTol. A single penalty grows for the worst constraint and
    // makes the augmented Lagrangian stiff along every constraint; here the
    // constraints that converge keep a mild one.
    bool perConstraintPenalty = false;
    // "freshpairsonincrease": with warmpairs, an inner solve after a penalty
    // increase starts without correction pairs. The pairs describe the
    // curvature of the previous augmented Lagrangian, whose penalty part the
    // increase scales by penaltyGrowth; with rho unchanged they still
    // describe the new one up to the multiplier shift.
    bool freshPairsOnIncrease = false;
    // "correctpairs": with warmpairs, the kept correction pairs are brought to
    // the new penalty and multipliers before each inner solve. A pair (s, y)
    // holds the change of the augmented gradient grad f + J^T w (w_i = rho_i
    // a_i) between the ends x and x+ of a step; new penalties and multipliers
    // change the weights to w', and the pair of the new function along the same
    // step is y + J(x+)^T (w'(c+) - w(c+)) - J(x)^T (w'(c) - w(c)), exactly,
    // for any constraints. After a penalty increase that adds the curvature
    // (rho' - rho) J_A^T J_A s along the active constraints, which the kept
    // pairs otherwise lack and the inner solve relearns step by step. It costs
    // a product J^T v at each iterate that ends a pair whose weights changed
    // (about one per pair). A pair whose corrected curvature s.y is not safely
    // positive is dropped.
    bool correctPairs = false;
    // "multiplierbound": the multipliers the next inner solve uses are kept in
    // [-multiplierBound, multiplierBound], a number > 0. A bounded estimate
    // keeps a diverging multiplier update from shifting the augmented
    // Lagrangian's minimiser far from the constraints; the default only keeps
    // the update finite.
    Scalar multiplierBound = 1e20;
    // "initialpenalty": rho of the first inner solve, a number > 0. The
    // multiplier update converges at a rate that improves with rho, and each
    // increase costs an outer iteration: on a problem scaled to gradients of
    // size one (as minimize scales it), a first penalty above one saves the
    // increases that the plain start at 1 spends reaching it.
    Scalar initialPenalty = 1.0;
    // "reuseevaluations": f, its gradient and c at the point where an inner
    // solve ended are kept for the next inner solve, which starts there, and
    // for f at the end of the solve: one evaluation of f (and two of c) fewer
    // per outer iteration. J(x)^T v is still formed anew, for the new weights
    // rho a.
    bool reuseEvaluations = false;
    // "extrapairs": the inner solves keep this many correction pairs beyond
    // the solver's own, at most one per constraint, a count >= 0. Near a
    // solution the augmented Lagrangian's Hessian is that of the Lagrangian
    // plus rho J_A^T J_A (J_A the rows of the active constraints): up to one
    // stiff direction per constraint, growing with rho, which the pairs have
    // to learn besides the curvature of f. With too few pairs each inner
    // solve relearns them, at a large rho for many iterations.
    std::size_t extraPairs = 0;
    // "complementarityprogress": the progress measure of the penalty rule is
    // max_i |c_i(x) - P_i(c_i(x) + y_i / rho)| / s_i (P_i the projection onto
    // [cl_i, cu_i], y the multipliers the inner solve used, s_i the scale of
    // the constraint, one without kkttest): for an equality its violation,
    // for an inequality its violation or, inside its bounds, the smaller of
    // the distance to the bound its multiplier belongs to and |y_i| / rho.
    // It is zero exactly where feasibility and complementarity hold, and
    // equals |y_new - y| / rho, the change of the multiplier estimate. The
    // plain measure counts |y_i| / rho for every multiplier of an active lower
    // bound, which does not vanish at a solution: once the violation is small
    // it halves only when rho grows, so that rho keeps growing (tenfold every
    // other outer iteration with penaltygrowth 10) and the inner solves get
    // stiffer without need.
    bool complementarityProgress = false;
    // "convergedraise": an inner solve that ended on the relative reduction of
    // its objective (factr) stopped short of its tolerance, so a progress
    // measure that did not fall after it says nothing about rho: the penalty
    // stays, and the next inner solves go without the reduction test. Once
    // they do, the penalty grows as usual (an inner solve without the test
    // can still end on it, where its last step raised the objective by
    // rounding). (Near a solution
    // with a tight constraintsTol the decrease an inner solve can still make
    // is about |y| times the violation, below factr times |f|: without this
    // the inner solves stop at once, the measure stalls, and rho grows by
    // penaltyGrowth per outer iteration to no use.)
    bool convergedRaise = false;
    // "stopdiverging": an inner solve stops once its iterate violates the
    // constraints by more than 100 and by more than 100 times the violation
    // at its start, and the outer loop goes back to the start point with a
    // larger penalty, as after an inner solve that gave up far from
    // feasibility. Where f falls faster than rho/2 |c|^2 grows (a quartic f
    // against cubic constraints, a cubic f), the augmented Lagrangian of a
    // small rho is unbounded below: its inner solve runs for hundreds of
    // iterations until f passes -1e100 and ends with the same verdict.
    bool stopDiverging = false;
    // "penaltygrowth": the factor by which rho grows, a number > 1.
    Scalar penaltyGrowth = 2.0;

    // Empty when every setting lies in its range, else what is wrong:
    // "penaltygrowth must be a number > 1, got 1", "multiplierbound must be a
    // number > 0, got 0", "initialpenalty must be a number > 0, got 0",
    // "innertolfactor must be a number > 0, got 0", "saddlestep must be a
    // number > 0, got 0", "objectivescale must be a number > 0, got 0".
    std::string validate() const;
};

// Everything the augmented-Lagrangian solver can be told, with the defaults of
// the plain method. The parameter name of each field is given in quotes.
struct AugmentedLagrangianSettings {
    // "constraintstol": the tolerance of the violation and complementarity
    // tests, a number >= 0.
    Scalar constraintsTol = 1e-4;
    // Per constraint, the violation the tests accept, in the constraint's own
    // units (one number >= 0 for each of the m constraints), or empty (the
    // default): constraintsTol for every one. With them the violation tests
    // (the plain one and the kkttest's) hold constraint i to |violation_i| <=
    // constraintTolerances[i] instead of holding every constraint to one
    // number; and complementarity counts a constraint whose value lies within
    // its tolerance of the bound its multiplier belongs to as active, any
    // other nonzero multiplier times that distance still within
    // constraintsTol. A caller whose constraints have very different sizes
    // (or tolerances that mean different things in their units) can then ask
    // each for what it needs, where one number would have to be the strictest
    // of them for all.
    std::vector<Scalar> constraintTolerances;
    // "maxiter": the limit on outer iterations.
    std::size_t maxIter = 50;
    // "verbose": the outer loop's diagnostics (the penalty, the multipliers and
    // the point of every outer iteration) and the inner solves' progress tables.
    bool verbose = false;
    // "progress": one line per outer iteration in the problem's own terms
    // (f, the constraint violation, the penalty, the inner solve's iterations
    // and evaluations) under a header, and a summary when the solve ends.
    bool progress = false;
    AugmentedLagrangianSafeguards safeguards;
    // The inner solver's settings ("pgtol", "factr", "maxls", ...; not its
    // "maxiter", whose name is the outer limit's). Its verbose flag follows
    // the one above.
    LBFGSBSettings inner;

    // Empty when every setting lies in its range, else the first one that does
    // not, by its parameter name: "constraintstol must be a number >= 0, got -1"
    // (and "constraint tolerances must be numbers >= 0, got nan" for the
    // tolerances per constraint).
    std::string validate() const;
};

// Sets one setting by its parameter name, compared in lower case: the fields
// above, the names of the safeguards, and the inner solver's parameters.
// "maxiter" is rounded like the inner solver's iteration counts. False for an
// unknown name, which changes nothing. The names a plain caller has always
// used ("pgtol", "factr", "constraintstol", "maxiter", "verbose") take any
// value, as before ranges were checked; any other name throws
// std::invalid_argument, naming the range, for a value outside it, and leaves
// the settings unchanged.
bool setParameter(AugmentedLagrangianSettings& settings, std::string parameter, Scalar value);

// The range a parameter of the augmented-Lagrangian solver accepts, as text,
// when value lies outside it (nullptr otherwise, or for an unknown name):
// "constraintstol" a number >= 0, "penaltygrowth" a number > 1,
// "multiplierbound", "initialpenalty", "innertolfactor", "saddlestep" and "objectivescale" a number > 0, "maxiter" and
// "extrapairs" a count >= 0,
// the inner solver's
// as its parameterRange says.
const char* augmentedLagrangianParameterRange(std::string parameter, Scalar value);

} // namespace dezovuvavu
