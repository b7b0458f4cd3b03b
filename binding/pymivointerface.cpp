/*
 * Runs one solve from start to end: it wraps the request's function objects and arrays in a
 * PyMivoNLP, builds a solver on it, sets the parameters, solves, and copies the results to the
 * caller's storage. The request and result forms of solve and solveConstrained do this work; the
 * positional forms pack their arguments into a request and delegate. Parameters must be set before
 * solver.solve(), and results must be copied out before the function returns, because problem and
 * solver are its locals. Exceptions are not caught here and reach the caller.
 */
#include "pymivointerface.hpp"

#include <dezovuvavu/augmentedLagrangian.hpp>
#include <dezovuvavu/lbfgsb.hpp>

#include <stdexcept>
#include <utility>

namespace {

// Copies a result out of the solver's storage; a non-positive count copies nothing.
void copyOut(const dezovuvavu::Scalar* from, double* to, int count)
{
    for (int i = 0; i < count; ++i) to[i] = from[i];
}

// "pgtol" and "maxiter", then the further parameters in order. The results of
// the first two are not looked at: both solvers know them.
template <typename Solver>
void setParameters(Solver& solver, const SolveRequest& request, const ParameterList& before = {})
{
    // These two go first, so an entry of the same name in either list below is applied after them.
    // An unknown name in the lists throws here, before the solve has started, which is why no
    // result has been written at that point.
    solver.setParameter("pgtol", request.tol);
    solver.setParameter("maxiter", static_cast<double>(request.maxiter));
    for (const ParameterList* list : {&before, &request.parameters})
        for (const auto& parameter : *list)
            if (!solver.setParameter(parameter.first, parameter.second))
                throw std::invalid_argument("unknown solver parameter '" + parameter.first + "'");
}

// What every solver reports, once its solve has returned.
template <typename Solver>
void copyResults(Solver& solver, int numVar, SolveResult& result)
{
    result.f = solver.f();
    copyOut(solver.x(), result.x, numVar);
    copyOut(solver.g(), result.g, numVar);
    result.iter = solver.iter();
    result.funEval = solver.funEval();
}

// The plain gradient and the correction pairs, taken from the store's
// circular slots into age order.
void copyState(const dezovuvavu::LBFGSBStepper& stepper, BoundedResult& result)
{
    const dezovuvavu::Vector& g = stepper.g();
    result.gradient.assign(g.data(), g.data() + g.size());
    const dezovuvavu::detail::CorrectionStore& store = stepper.store();
    // A slot number says where a pair is stored, not how old it is. The loop below walks the ages
    // and asks the order for the slot of each, so S and Y are read by slot and written by age.
    const dezovuvavu::detail::SlotOrder order = store.slotOrder();
    const dezovuvavu::Index n = store.n(), k = store.size();
    const dezovuvavu::detail::ConstMatrixView S = store.S(), Y = store.Y();
    result.pairs = static_cast<int>(k);
    // With k = 0 both vectors become empty and the loop does nothing. Otherwise each pair fills
    // one row: for n = 3, the pair of age 1 occupies elements 3 to 5.
    result.s.resize(static_cast<size_t>(k * n));
    result.y.resize(static_cast<size_t>(k * n));
    for (dezovuvavu::Index age = 0; age < k; ++age) {
        const dezovuvavu::Index slot = order.slot(age);
        for (dezovuvavu::Index i = 0; i < n; ++i) {
            result.s[static_cast<size_t>(age * n + i)] = S(i, slot);
            result.y[static_cast<size_t>(age * n + i)] = Y(i, slot);
        }
    }
    result.theta = store.theta();
}

dezovuvavu::OutputSink& outputOf(const SolveRequest& request)
{
    return request.output ? *request.output : dezovuvavu::consoleSink();
}

// The fixed entry functions below take their request as positional
// arguments: the part both kinds of solve share, and what they hand back.
void describeBoundedPart(SolveRequest& request, PyMivoNLP::FunctionValueAndGradient fg,
                         PyMivoNLP::Callback callback, int num_var, double* x0, double* lb, double* ub,
                         int num_corr, double tol, int maxiter, bool verbose)
{
    request.fg = std::move(fg);
    request.callback = std::move(callback);
    request.numVar = num_var;
    request.x0 = x0;
    request.lb = lb;
    request.ub = ub;
    request.numCorr = num_corr;
    request.tol = tol;
    request.maxiter = maxiter;
    request.verbose = verbose;
}

void readCounts(const SolveResult& result, double& f, int& status, int& iter, int& funEval)
{
    f = result.f;
    status = result.status;
    iter = result.iter;
    funEval = result.funEval;
}

} // namespace

void solve(const SolveRequest& request, BoundedResult& result)
{
    // Declared before the solver, so it is destroyed after it. The request is const, so the
    // function objects are copied into the problem, while the arrays stay borrowed from the
    // caller.
    PyMivoNLP mpnlp(request.numVar, request.x0, request.lb, request.ub, request.fg, request.callback);
    dezovuvavu::LBFGSB solver(mpnlp, static_cast<dezovuvavu::Index>(request.numCorr), request.verbose,
                              outputOf(request));
    setParameters(solver, request);
    result.status = static_cast<int>(solver.solve());
    // Without wantState the gradient, s and y vectors of the result are left as they came.
    if (result.wantState) copyState(solver.stepper(), result);
    copyResults(solver, request.numVar, result);
    result.summary = solver.summary();
}

void solveConstrained(const ConstrainedRequest& request, ConstrainedResult& result)
{
    PyMivoNLP mpnlp(request.numVar, request.numConst, request.x0, request.lb, request.ub, request.fg,
                    request.callback, request.y0, request.lbC, request.ubC, request.cf, request.cJprod);
    dezovuvavu::AugmentedLagrangian solver(mpnlp, static_cast<size_t>(request.numCorr), request.verbose,
                                           outputOf(request));
    // constraintsTol travels in the list that is applied first, so request.parameters can still
    // set the same name afterwards.
    setParameters(solver, request, {{"constraintsTol", request.constraintsTol}});
    solver.settings().constraintTolerances = request.constraintTolerances;
    result.status = static_cast<int>(solver.solve());
    copyResults(solver, request.numVar, result);
    // y is sized by the constraints, not by the variables; with numConst = 0 nothing is written.
    copyOut(solver.y(), result.y, request.numConst);
    result.slack = solver.slack();
    result.inner = solver.inner();
    result.summary = solver.summary();
}

void solve(PyMivoNLP::FunctionValueAndGradient fg, PyMivoNLP::Callback callback, int num_var, double* x0,
           double* lb, double* ub, int num_corr, double* x, double& f, double* g, int& status, int& iter,
           int& funEval, double tol, int maxiter, bool verbose)
{
    // Output and parameters keep their defaults: a null sink, which outputOf turns into the
    // console, and an empty list.
    SolveRequest request;
    describeBoundedPart(request, std::move(fg), std::move(callback), num_var, x0, lb, ub, num_corr, tol, maxiter,
                        verbose);
    BoundedResult result;
    // The result needs the caller's pointers before the solve, because copyResults writes straight
    // through them.
    result.x = x;
    result.g = g;
    solve(request, result);
    readCounts(result, f, status, iter, funEval);
}

void solveConstrained(PyMivoNLP::FunctionValueAndGradient fg, PyMivoNLP::Callback callback, int num_var,
                      double* x0, double* lb, double* ub, int num_const, double* y0, double* lbC, double* ubC,
                      PyMivoNLP::ConstraintValues cf, PyMivoNLP::TransposedJacobianProduct cJprod, int num_corr,
                      double* x, double* y, double& f, double* g, double& slack, int& status, int& iter,
                      int& funEval, int& inner, double tol, double constraintsTol, int maxiter, bool verbose)
{
    ConstrainedRequest request;
    describeBoundedPart(request, std::move(fg), std::move(callback), num_var, x0, lb, ub, num_corr, tol, maxiter,
                        verbose);
    request.cf = std::move(cf);
    request.cJprod = std::move(cJprod);
    request.numConst = num_const;
    request.y0 = y0;
    request.lbC = lbC;
    request.ubC = ubC;
    request.constraintsTol = constraintsTol;
    ConstrainedResult result;
    result.x = x;
    result.g = g;
    result.y = y;
    solveConstrained(request, result);
    // Reached only when the solve returned; after an exception the caller's reference arguments
    // keep their old values.
    readCounts(result, f, status, iter, funEval);
    slack = result.slack;
    inner = result.inner;
}
