#pragma once

// Entry points that run one solve on a problem given by function objects over
// caller-owned arrays, and copy the results into caller-owned outputs.

#include "pymivonlp.hpp"

#include <dezovuvavu/outputSink.hpp>
#include <dezovuvavu/solveSummary.hpp>

#include <string>
#include <utility>
#include <vector>

// Bound-constrained solve with L-BFGS-B. x and g receive num_var values: the
// solution and the projected gradient there. The solver writes to the console.
void solve(PyMivoNLP::FunctionValueAndGradient fg, PyMivoNLP::Callback callback, int num_var, double* x0,
           double* lb, double* ub, int num_corr, double* x, double& f, double* g, int& status, int& iter,
           int& funEval, double tol, int maxiter, bool verbose);

// Solve with general constraints lbC <= c(x) <= ubC by the augmented-Lagrangian
// method. g receives the projected gradient of the augmented Lagrangian, y the
// num_const multipliers. The solver writes to the console.
void solveConstrained(PyMivoNLP::FunctionValueAndGradient fg, PyMivoNLP::Callback callback, int num_var,
                      double* x0, double* lb, double* ub, int num_const, double* y0, double* lbC, double* ubC,
                      PyMivoNLP::ConstraintValues cf, PyMivoNLP::TransposedJacobianProduct cJprod, int num_corr,
                      double* x, double* y, double& f, double* g, double& slack, int& status, int& iter,
                      int& funEval, int& inner, double tol, double constraintsTol, int maxiter, bool verbose);

// Solver parameters by name, as setParameter takes them.
using ParameterList = std::vector<std::pair<std::string, double>>;

// A bound-constrained solve: the problem as function objects over arrays of
// numVar values that the caller owns and keeps valid and unchanged for the
// length of the solve, and the settings.
struct SolveRequest {
    PyMivoNLP::FunctionValueAndGradient fg;
    PyMivoNLP::Callback callback;
    int numVar = 0;
    double* x0 = nullptr;
    double* lb = nullptr;
    double* ub = nullptr;
    int numCorr = 5;
    double tol = 1e-5;      // set as "pgtol"
    int maxiter = 1000;     // set as "maxiter"
    bool verbose = false;
    ParameterList parameters; // set after the above, in order; an unknown name throws std::invalid_argument
    dezovuvavu::OutputSink* output = nullptr; // where the solver's messages go; null: the console
};

// A solve with general constraints lbC <= c(x) <= ubC: the bounded request
// and the constraints, over arrays of numConst values.
struct ConstrainedRequest : SolveRequest {
    PyMivoNLP::ConstraintValues cf;
    PyMivoNLP::TransposedJacobianProduct cJprod;
    int numConst = 0;
    double* y0 = nullptr;
    double* lbC = nullptr;
    double* ubC = nullptr;
    double constraintsTol = 1e-5; // set as "constraintsTol", before the further parameters
    // Empty, or one tolerance per constraint (AugmentedLagrangianSettings::constraintTolerances).
    std::vector<double> constraintTolerances;
};

// What every solve gives: x and g point to caller-owned storage of numVar
// values each, written once the solver has returned (nothing is written when
// it throws); the rest is filled in.
struct SolveResult {
    double* x = nullptr;
    double* g = nullptr;
    double f = 0.0;
    int status = 1;
    int iter = 0;
    int funEval = 0;
};

// A bounded solve adds its summary and, when asked for, the final state: what
// a caller needs to rebuild the limited-memory inverse Hessian.
struct BoundedResult : SolveResult {
    dezovuvavu::LBFGSBSummary summary;
    bool wantState = false;
    std::vector<double> gradient; // plain gradient at x, numVar values (NaN when never computed)
    int pairs = 0;                // stored correction pairs
    std::vector<double> s, y;     // pairs rows of numVar values each, oldest pair first
    double theta = 1.0;           // the scaling of the initial matrix B0 = theta I
};

// A constrained solve adds the multipliers (y: caller-owned, numConst values),
// the complementarity measure, the inner iterations and its summary.
struct ConstrainedResult : SolveResult {
    double* y = nullptr;
    double slack = 0.0;
    int inner = 0;
    dezovuvavu::AugmentedLagrangianSummary summary;
};

void solve(const SolveRequest& request, BoundedResult& result);
void solveConstrained(const ConstrainedRequest& request, ConstrainedResult& result);
