/*
 * Turns the outcome of a solve into one line of text. stopMessage picks the text from the stop
 * reason and, for a failed line search alone, lets searchFailureMessage refine it by the search's
 * own failure code. The results are string literals, so they stay valid for the whole run and are
 * never freed.
 */
#include <dezovuvavu/solveSummary.hpp>

namespace dezovuvavu {

namespace {

const char* searchFailureMessage(SearchFailure failure)
{
    switch (failure) {
    // LineSearchMT::begin reports this for a slope of exactly zero too, not just a positive one.
    case SearchFailure::ASCENT_DIRECTION:
        return "stopped: line search failed (no descent along the search direction)";
    case SearchFailure::INVALID_START:
        return "stopped: line search failed (first trial step beyond the largest feasible step)";
    case SearchFailure::ROUNDING_ERRORS:
        return "stopped: line search failed (rounding errors prevent progress)";
    case SearchFailure::INTERVAL_TOO_SMALL:
        return "stopped: line search failed (interval of uncertainty below xtol)";
    case SearchFailure::STEP_AT_MINIMUM:
        return "stopped: line search failed (step at its lower limit)";
    case SearchFailure::NO_FINITE_VALUE:
        return "stopped: line search failed (no finite value along the search direction)";
    // A large drop at the limit is not reported here: from f = 2, a last value of -28 or less (2 -
    // 10 * 3) makes the search answer UNBOUNDED instead.
    case SearchFailure::TRIAL_LIMIT:
        return "stopped: line search failed (no acceptable step within maxls trials)";
    // Leaves the switch for the general text below, which also catches values outside the
    // enumeration. With no default label, compilers that check switches can point out an
    // enumerator without a case.
    case SearchFailure::NONE:
        break;
    }
    return "stopped: line search failed";
}

} // namespace

const char* stopMessage(StopReason reason, SearchFailure failure)
{
    switch (reason) {
    case StopReason::NONE:
        return "not finished";
    case StopReason::INFEASIBLE_BOUNDS:
        return "infeasible: a lower bound lies above its upper bound";
    case StopReason::NON_FINITE_START:
        return "error: the objective or its gradient is not finite at the start point";
    case StopReason::OPTIMAL_START:
        return "converged: projected-gradient norm < pgtol at the start point";
    case StopReason::NON_FINITE_DIRECTION:
        return "error: the search direction is not finite";
    // The one reason that reads failure. LineSearchMT may also set a failure code while accepting
    // the last step of a warned search, so a code other than NONE does not by itself mean that the
    // solve stopped there.
    case StopReason::LINE_SEARCH_FAILED:
        return searchFailureMessage(failure);
    case StopReason::UNBOUNDED_DIRECTION:
        return "unbounded: the objective decreases without bound along the search direction";
    case StopReason::PROJECTED_GRADIENT:
        return "converged: projected-gradient norm < pgtol";
    case StopReason::RELATIVE_REDUCTION:
        return "converged: relative reduction of f < factr * machine epsilon";
    case StopReason::ITERATION_LIMIT:
        return "stopped: iteration limit reached";
    case StopReason::CALLBACK:
        return "stopped by the callback";
    case StopReason::CONSTRAINTS_MET:
        return "converged: constraint violation and complementarity within constraintsTol";
    case StopReason::CONSTRAINTS_MET_INNER_STOPPED:
        return "stopped: constraints met within constraintsTol, but the last inner solve did not converge";
    case StopReason::OUTER_ITERATION_LIMIT:
        return "stopped: outer iteration limit reached";
    case StopReason::PENALTY_LIMIT:
        return "infeasible: the penalty grew more than 20 times in a row";
    case StopReason::INNER_SOLVE_STOPPED:
        return "stopped by an inner solve";
    case StopReason::EVALUATION_LIMIT:
        return "stopped: evaluation limit reached";
    case StopReason::STATIONARITY_NOT_REACHED:
        return "stopped: constraints met, but stationarity not reached (projected gradient of the Lagrangian "
               "above its tolerance)";
    }
    // Reached only by a value that matches no case above.
    return "unknown";
}

} // namespace dezovuvavu
