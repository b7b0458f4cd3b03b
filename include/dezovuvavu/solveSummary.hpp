#pragma once

// What ended a solve, and the counts that describe it, as data.

#include <dezovuvavu/mivoNLP.hpp>

#include <cstddef>
#include <limits>

namespace dezovuvavu {

// Result of every solver of the library.
enum class SolverStatus {
    SOLVED = 0,           // a convergence test was met
    SUBOPTIMAL = 1,       // iteration limit, or no further progress possible
    UNBOUNDED = 2,        // the objective decreases without bound
    INFEASIBLE = 3,       // the bounds or constraints cannot be met
    NUM_ERROR = 4,        // a non-finite value arose inside the solver
    INIT_POINT_ERROR = 5, // objective or gradient not finite at the start point
    CALLBACK_STOP = 6     // the problem's callback asked to stop
};

// The rule that ended a solve. The status says how good the result is; the
// reason says which test decided it.
enum class StopReason {
    NONE = 0,              // the solve has not ended (or not started)
    INFEASIBLE_BOUNDS,     // a lower bound lies above its upper bound
    NON_FINITE_START,      // f or its gradient is not finite at the start point
    OPTIMAL_START,         // projected-gradient norm below pgtol at the start point
    NON_FINITE_DIRECTION,  // the search direction has a non-finite entry
    LINE_SEARCH_FAILED,    // the step search failed with no correction pairs left to drop
    UNBOUNDED_DIRECTION,   // f decreases without bound along the search direction
    PROJECTED_GRADIENT,    // projected-gradient norm below pgtol
    RELATIVE_REDUCTION,    // relative reduction of f below factr times machine epsilon
    ITERATION_LIMIT,       // maxiter iterations done
    CALLBACK,              // the problem's callback asked to stop
    CONSTRAINTS_MET,       // violation and complementarity within constraintsTol (outer loop)
    OUTER_ITERATION_LIMIT, // maxiter outer iterations done
    PENALTY_LIMIT,         // the penalty grew more than 20 times in a row
    INNER_SOLVE_STOPPED,   // an inner solve ended the outer loop (its own reason tells why)
    CONSTRAINTS_MET_INNER_STOPPED, // constraints met, but the last inner solve ended without converging
    EVALUATION_LIMIT,      // maxfun evaluations made (tested at the end of an iteration)
    STATIONARITY_NOT_REACHED, // constraints met, but the Lagrangian's projected gradient stayed above pgtol
};

// How a step search that failed ended.
enum class SearchFailure {
    NONE = 0,
    ASCENT_DIRECTION,      // the direction does not descend at the current point
    INVALID_START,         // the search rejected its start (first step beyond the largest one)
    ROUNDING_ERRORS,       // rounding errors prevent progress
    INTERVAL_TOO_SMALL,    // the interval of uncertainty fell below xtol
    STEP_AT_MINIMUM,       // the step reached its lower limit without sufficient decrease
    NO_FINITE_VALUE,       // no finite value found by halving the step
    TRIAL_LIMIT,           // no acceptable step within the trial limit (maxls)
};

// One line naming the test that ended a solve, for example
// "converged: projected-gradient norm < pgtol". A failed step search adds how
// it failed.
const char* stopMessage(StopReason reason, SearchFailure failure = SearchFailure::NONE);

struct LBFGSBSummary {
    SolverStatus status = SolverStatus::SUBOPTIMAL;
    StopReason reason = StopReason::NONE;
    SearchFailure searchFailure = SearchFailure::NONE; // how the last failed step search ended
    std::size_t iterations = 0;
    // Every evaluation made, those of failed searches included (funEval()
    // counts one fewer per refresh).
    std::size_t evaluations = 0;
    std::size_t refreshes = 0;          // correction store dropped after a failed step search
    std::size_t skippedUpdates = 0;     // pairs rejected by the curvature test
    std::size_t lineSearchWarnings = 0; // step searches that ended in a warning
    // Infinity norm of the projected gradient at the final point; NaN when it
    // was never computed (infeasible bounds, non-finite start).
    Scalar projectedGradientNorm = std::numeric_limits<Scalar>::quiet_NaN();

    const char* message() const { return stopMessage(reason, searchFailure); }
};

struct AugmentedLagrangianSummary {
    SolverStatus status = SolverStatus::SUBOPTIMAL;
    StopReason reason = StopReason::NONE;
    std::size_t outerIterations = 0; // the index of the last outer iteration, as iter()
    std::size_t innerIterations = 0; // summed over the inner solves, as inner()
    std::size_t evaluations = 0;     // every evaluation of the augmented problem
    LBFGSBSummary lastInner;         // the last inner solve
    Scalar penalty = 1.0;            // rho when the loop ended
    // Largest violation of a general constraint at the final point, as the last
    // outer iteration measured it; NaN when no outer iteration ran.
    Scalar constraintViolation = std::numeric_limits<Scalar>::quiet_NaN();
    // The first-order measures of the last outer iteration (NaN when no outer
    // iteration ran): the largest violation relative to each constraint's
    // scale max(1, |cl_i|, |cu_i|), complementarity (minus slack()), and the
    // infinity norm of the projected gradient of the Lagrangian relative to
    // max(1, |projected gradient of f at x0|) (with the kkttest safeguard;
    // otherwise relative to 1).
    Scalar relativeViolation = std::numeric_limits<Scalar>::quiet_NaN();
    Scalar complementarity = std::numeric_limits<Scalar>::quiet_NaN();
    Scalar stationarity = std::numeric_limits<Scalar>::quiet_NaN();
    Scalar stationarityTolerance = std::numeric_limits<Scalar>::quiet_NaN(); // what stationarity was held to

    // The outer loop's reason, or the inner solve's when that ended the loop.
    const char* message() const
    {
        return reason == StopReason::INNER_SOLVE_STOPPED ? lastInner.message() : stopMessage(reason);
    }
};

} // namespace dezovuvavu
