/*
 * Runs one bounded or constrained solve per call and hands the results back through plain arrays
 * and references. The full overloads wrap the caller's callables and arrays in a PyMivoNLP, build
 * a solver on it, set parameters, solve, then copy out. The shorter overloads forward to them with
 * the console sink and a summary that is dropped on return. Problem and solver are locals, so
 * whatever the caller needs must be copied before they are destroyed.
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

// The plain gradient and the correction pairs, taken from the store's
// circular slots into age order.
void copyState(const dezovuvavu::LBFGSBStepper& stepper, BoundedSolveExtras& extras)
{
    const dezovuvavu::Vector& g = stepper.g();
    // Replaces whatever an earlier solve left in extras; the length comes from g itself.
    extras.gradient.assign(g.data(), g.data() + g.size());
    const dezovuvavu::detail::CorrectionStore& store = stepper.store();
    const dezovuvavu::detail::SlotOrder order = store.slotOrder();
    const dezovuvavu::Index n = store.n(), k = store.size();
    const dezovuvavu::detail::ConstMatrixView S = store.S(), Y = store.Y();
    extras.pairs = static_cast<int>(k);
    // With no stored pairs both vectors become empty, so a reused extras keeps no rows from a
    // previous solve.
    extras.s.resize(static_cast<size_t>(k * n));
    extras.y.resize(static_cast<size_t>(k * n));
    for (dezovuvavu::Index age = 0; age < k; ++age) {
        // Pairs are columns in S and Y, and a column's position says nothing about its age; slot()
        // gives the column to read for each age.
        const dezovuvavu::Index slot = order.slot(age);
        for (dezovuvavu::Index i = 0; i < n; ++i) {
            // Each pair becomes one contiguous row. With n = 3, component 2 of the pair at age 1
            // lands at index 1 * 3 + 2 = 5.
            extras.s[static_cast<size_t>(age * n + i)] = S(i, slot);
            extras.y[static_cast<size_t>(age * n + i)] = Y(i, slot);
        }
    }
    extras.theta = store.theta();
}

} // namespace

void solve(PyMivoNLP::FunctionValueAndGradient fg, PyMivoNLP::Callback callback, int num_var, double* x0,
           double* lb, double* ub, int num_corr, double* x, double& f, double* g, int& status, int& iter,
           int& funEval, double tol, int maxiter, bool verbose)
{
    dezovuvavu::LBFGSBSummary summary;
    solve(std::move(fg), std::move(callback), num_var, x0, lb, ub, num_corr, x, f, g, status, iter, funEval, tol,
          maxiter, verbose, dezovuvavu::consoleSink(), summary);
}

void solve(PyMivoNLP::FunctionValueAndGradient fg, PyMivoNLP::Callback callback, int num_var, double* x0,
           double* lb, double* ub, int num_corr, double* x, double& f, double* g, int& status, int& iter,
           int& funEval, double tol, int maxiter, bool verbose, dezovuvavu::OutputSink& output, dezovuvavu::LBFGSBSummary& summary,
           BoundedSolveExtras* extras)
{
    // Declared before the solver, so it is destroyed after it. It borrows x0, lb and ub, which
    // must stay valid until the solve ends.
    PyMivoNLP mpnlp(num_var, x0, lb, ub, std::move(fg), std::move(callback));
    dezovuvavu::LBFGSB solver(mpnlp, static_cast<dezovuvavu::Index>(num_corr), verbose, output);
    solver.setParameter("pgtol", tol);
    solver.setParameter("maxiter", static_cast<double>(maxiter));
    if (extras && extras->maxfun) solver.setParameter("maxfun", *extras->maxfun);
    if (extras && extras->maxls) solver.setParameter("maxls", *extras->maxls);
    // These follow the named limits and must come before solve(). An unknown name throws here,
    // while x, f, g and the other outputs are still untouched.
    if (extras)
        for (const auto& parameter : extras->parameters)
            if (!solver.setParameter(parameter.first, parameter.second))
                throw std::invalid_argument("unknown solver parameter '" + parameter.first + "'");
    // The caller gets the enumerator's number, for example 0 for SOLVED. An exception leaving
    // solve() skips all the copying below.
    status = static_cast<int>(solver.solve());
    // Has to follow solve(), since it reads the final gradient and correction pairs, and has to
    // run while the solver still exists.
    if (extras) copyState(solver.stepper(), *extras);
    f = solver.f();
    copyOut(solver.x(), x, num_var);
    copyOut(solver.g(), g, num_var);
    iter = solver.iter();
    funEval = solver.funEval();
    summary = solver.summary();
}

void solveConstrained(PyMivoNLP::FunctionValueAndGradient fg, PyMivoNLP::Callback callback, int num_var,
                      double* x0, double* lb, double* ub, int num_const, double* y0, double* lbC, double* ubC,
                      PyMivoNLP::ConstraintValues cf, PyMivoNLP::TransposedJacobianProduct cJprod, int num_corr,
                      double* x, double* y, double& f, double* g, double& slack, int& status, int& iter,
                      int& funEval, int& inner, double tol, double constraintsTol, int maxiter, bool verbose)
{
    dezovuvavu::AugmentedLagrangianSummary summary;
    solveConstrained(std::move(fg), std::move(callback), num_var, x0, lb, ub, num_const, y0, lbC, ubC, std::move(cf),
                     std::move(cJprod), num_corr, x, y, f, g, slack, status, iter, funEval, inner, tol, constraintsTol,
                     maxiter, verbose, dezovuvavu::consoleSink(), summary);
}

void solveConstrained(PyMivoNLP::FunctionValueAndGradient fg, PyMivoNLP::Callback callback, int num_var,
                      double* x0, double* lb, double* ub, int num_const, double* y0, double* lbC, double* ubC,
                      PyMivoNLP::ConstraintValues cf, PyMivoNLP::TransposedJacobianProduct cJprod, int num_corr,
                      double* x, double* y, double& f, double* g, double& slack, int& status, int& iter,
                      int& funEval, int& inner, double tol, double constraintsTol, int maxiter, bool verbose,
                      dezovuvavu::OutputSink& output, dezovuvavu::AugmentedLagrangianSummary& summary, const ParameterList& parameters)
{
    // Besides the variable arrays, the problem borrows y0, lbC and ubC, with num_const entries
    // each, for the whole solve.
    PyMivoNLP mpnlp(num_var, num_const, x0, lb, ub, std::move(fg), std::move(callback), y0, lbC, ubC, std::move(cf),
                    std::move(cJprod));
    dezovuvavu::AugmentedLagrangian solver(mpnlp, static_cast<size_t>(num_corr), verbose, output);
    solver.setParameter("pgtol", tol);
    solver.setParameter("maxiter", static_cast<double>(maxiter));
    solver.setParameter("constraintsTol", constraintsTol);
    // Applied after the three explicit settings and before solve(), so a rejected name stops the
    // call before any output is written.
    for (const auto& parameter : parameters)
        if (!solver.setParameter(parameter.first, parameter.second))
            throw std::invalid_argument("unknown solver parameter '" + parameter.first + "'");
    status = static_cast<int>(solver.solve());
    f = solver.f();
    copyOut(solver.x(), x, num_var);
    copyOut(solver.g(), g, num_var);
    // Multipliers are counted by constraints, not variables, hence num_const here and num_var for
    // x and g.
    copyOut(solver.y(), y, num_const);
    slack = solver.slack();
    iter = solver.iter();
    funEval = solver.funEval();
    inner = solver.inner();
    summary = solver.summary();
}
