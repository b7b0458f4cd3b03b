#pragma once

#include "lineSearch.hpp"
#include "mivoNLP.hpp"
#include "outputSink.hpp"
#include "solveSummary.hpp"

#include <Eigen/Dense>

#include <cstddef>
#include <string>

using Vector = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;
using Matrix = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;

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
// epsilon, default 100), "verbose" (progress table when nonzero).
//
// Every message goes to the output sink given at construction (the console by
// default); summary() tells, as data, which test ended the last solve.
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

private:
    friend class LBFGSBTestAccess;

    void boundInit();
    bool initFeasible();
    void projectFeasible(Vector& v);
    bool hasNanInf(Scalar f);
    bool hasNanInf(const Vector& v);

    void projectedGradient();
    Scalar helper();
    int lineSearchMT(const Vector& deltaX, size_t iter, Scalar& stp);
    void updateB();
    void refresh();
    void cauchyPoint();
    void formK();
    void choleskyFactorK();
    void subsm();

    MivoNLP& _mivoNLP;
    Scalar _f;
    Vector _x;
    Vector _lb;
    Vector _ub;
    Vector _g;
    size_t _iter;
    size_t _funEval;
    bool _verbose;
    size_t _maxIter;
    Scalar _tol;
    Scalar _tolFun;
    Index _m;
    Index _index;
    Vector _s;
    Vector _y;
    Matrix _S;
    Matrix _Y;
    Scalar _theta;
    Matrix _SY;
    Matrix _SS;
    Matrix _M;
    Matrix _Q;
    Matrix _K;
    Matrix _L;
    Matrix _E;
    Matrix _SYws;
    Matrix _SSws;
    Matrix _YYws;
    Vector _xCP;
    Vector _workingSet;
    Vector _workingSetOld;
    Vector _c;
    Vector _xSubspace;
    Vector _projectedGradient;
    Scalar _fNew;
    Vector _xNew;
    Vector _gNew;
    bool _constrained;
    bool _boxed;
    OutputSink* _output;
    MoreThuenteSearch _search;
    LBFGSBSummary _summary;
};
