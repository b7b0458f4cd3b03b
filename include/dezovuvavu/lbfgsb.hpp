#pragma once

#include <dezovuvavu/denseTypes.hpp>
#include <dezovuvavu/lbfgsbStepper.hpp>
#include <dezovuvavu/mivoNLP.hpp>
#include <dezovuvavu/outputSink.hpp>
#include <dezovuvavu/solveSummary.hpp>

#include <cstddef>
#include <string>

namespace dezovuvavu {

// Limited-memory BFGS for bound constraints lb <= x <= ub (L-BFGS-B).
//
// The Hessian is approximated in compact form B = theta I - W M W^T with
// W = [S Y] built from at most m correction pairs. Each iteration finds the
// generalized Cauchy point along the projected steepest-descent path,
// minimises the model over the variables that are free there, and searches
// along the resulting direction with a Moré–Thuente line search.
//
//     LBFGSB solver(problem, 10, true);
//     solver.setParameter("pgtol", 1e-10);
//     SolverStatus status = solver.solve();
//     const Scalar* x = solver.x();
//
// Parameters by name (case-insensitive): "pgtol" (tolerance on the infinity
// norm of the projected gradient, default 1e-8), "maxiter" (iteration limit,
// default 50000; negative or NaN means 0, values beyond the range of size_t
// mean no limit), "factr" (relative reduction tolerance in units of machine
// epsilon, default 100), "maxfun" (evaluation limit, converted like maxiter,
// default no limit; tested at the end of an iteration, so the last iteration
// may exceed it by the evaluations of its own line search), "maxls" (trial
// points per line search, rounded like maxiter, default 19; values below 1
// mean 1), "verbose" (progress table when nonzero), "plainprogress" (with
// verbose: the table and a closing summary in plain terms, lbfgsbProgress.hpp).
//
// Every message goes to the output sink given at construction (the console by
// default); summary() tells, as data, which test ended the last solve. The
// solver is a loop over an LBFGSBStepper that evaluates the problem whenever
// the stepper asks and writes the progress table from the stepper's events;
// callers that evaluate elsewhere drive the stepper itself.
//
// A solver holds the problem and the sink by reference. Solves on different
// threads are independent; one object is used by one thread at a time.
class LBFGSB {
public:
    // Throws std::invalid_argument when m < 1.
    LBFGSB(MivoNLP& mivoNLP, Index m, bool verbose, OutputSink& output = consoleSink());

    bool setParameter(std::string parameter, Scalar value);
    SolverStatus solve();
    // Empties the correction store and the evaluation count before a new solve.
    void restart();
    // Between solves: adds the pair (s, y) to the correction store as a step
    // would, or skips it when its curvature s.y is not clearly positive (then
    // false). After restart() a caller fills the store with pairs of its own.
    bool addPair(const Vector& s, const Vector& y);

    // Copies n values into the current point and returns its storage.
    const Scalar* x(const Scalar* x);
    const Scalar* x();
    // Projected gradient x - P(x - g) at the current point.
    const Scalar* g();
    Scalar f();
    int iter();
    int funEval();
    // The outcome of the last solve: status, reason, counters.
    const LBFGSBSummary& summary() const;
    // The parameters as setParameter left them, also to be set directly.
    LBFGSBSettings& settings();
    const LBFGSBSettings& settings() const;
    // The state the last solve left: the plain gradient g(), the correction
    // pairs and theta in store(), besides what the accessors above give.
    const LBFGSBStepper& stepper() const;

private:
    MivoNLP& _mivoNLP;
    OutputSink& _output;
    LBFGSBStepper _stepper;
};

} // namespace dezovuvavu
