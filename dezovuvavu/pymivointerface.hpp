#pragma once

// Entry points that run one solve on a problem given by function objects over
// caller-owned arrays, and copy the results into caller-owned outputs.

#include <dezovuvavu/outputSink.hpp>
#include "pymivonlp.hpp"
#include <dezovuvavu/solveSummary.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Bound-constrained solve with L-BFGS-B. x and g receive num_var values: the
// solution and the projected gradient there. The solver writes to the console.
void solve(PyMivoNLP::FunctionValueAndGradient fg, PyMivoNLP::Callback callback, int num_var, double* x0,
           double* lb, double* ub, int num_corr, double* x, double& f, double* g, int& status, int& iter,
           int& funEval, double tol, int maxiter, bool verbose);

// Solver parameters by name, as setParameter takes them.
using ParameterList = std::vector<std::pair<std::string, double>>;

// Limits a bounded solve may set beyond the classic arguments (unset: the
// solver's defaults), and the state it leaves that the classic outputs do not
// carry: what a caller needs to rebuild the limited-memory inverse Hessian.
struct BoundedSolveExtras {
    std::optional<double> maxfun; // the solver's "maxfun" parameter
    std::optional<double> maxls;  // the solver's "maxls" parameter
    ParameterList parameters;     // further solver parameters by name
    std::vector<double> gradient; // plain gradient at x, num_var values (NaN when never computed)
    int pairs = 0;                // stored correction pairs
    std::vector<double> s, y;     // pairs rows of num_var values each, oldest pair first
    double theta = 1.0;           // the scaling of the initial matrix B0 = theta I
};

// The same solve with the solver's messages sent to output; summary receives
// what ended it, and extras, when given, the limits and the final state.
void solve(PyMivoNLP::FunctionValueAndGradient fg, PyMivoNLP::Callback callback, int num_var, double* x0,
           double* lb, double* ub, int num_corr, double* x, double& f, double* g, int& status, int& iter,
           int& funEval, double tol, int maxiter, bool verbose, dezovuvavu::OutputSink& output, dezovuvavu::LBFGSBSummary& summary,
           BoundedSolveExtras* extras = nullptr);

// Solve with general constraints lbC <= c(x) <= ubC by the augmented-Lagrangian
// method. g receives the projected gradient of the augmented Lagrangian, y the
// num_const multipliers. The solver writes to the console.
void solveConstrained(PyMivoNLP::FunctionValueAndGradient fg, PyMivoNLP::Callback callback, int num_var,
                      double* x0, double* lb, double* ub, int num_const, double* y0, double* lbC, double* ubC,
                      PyMivoNLP::ConstraintValues cf, PyMivoNLP::TransposedJacobianProduct cJprod, int num_corr,
                      double* x, double* y, double& f, double* g, double& slack, int& status, int& iter,
                      int& funEval, int& inner, double tol, double constraintsTol, int maxiter, bool verbose);

// The same solve with the messages of the outer loop and of the inner solves
// sent to output; summary receives what ended it. parameters go to the
// solver's setParameter; an unknown name throws std::invalid_argument.
void solveConstrained(PyMivoNLP::FunctionValueAndGradient fg, PyMivoNLP::Callback callback, int num_var,
                      double* x0, double* lb, double* ub, int num_const, double* y0, double* lbC, double* ubC,
                      PyMivoNLP::ConstraintValues cf, PyMivoNLP::TransposedJacobianProduct cJprod, int num_corr,
                      double* x, double* y, double& f, double* g, double& slack, int& status, int& iter,
                      int& funEval, int& inner, double tol, double constraintsTol, int maxiter, bool verbose,
                      dezovuvavu::OutputSink& output, dezovuvavu::AugmentedLagrangianSummary& summary, const ParameterList& parameters = {});
