/*
 * Answers a solver's questions about a problem from borrowed arrays and stored function objects.
 * The getters copy the sizes, bounds and starting points into the solver's buffers, and the
 * evaluation methods forward to the function objects, which write their results straight into
 * those buffers.
 */
#include "pymivonlp.hpp"

#include <utility>

// With m = 0 the loops over constraints do not run, so the null pointers are never read. The
// constraint functions stay empty, and calling an empty std::function throws.
PyMivoNLP::PyMivoNLP(Index n, Scalar* x0, Scalar* lb, Scalar* ub, FunctionValueAndGradient fg, Callback callback)
    : _n(n),
      _m(0),
      _lb(lb),
      _ub(ub),
      _x0(x0),
      _fg(std::move(fg)),
      _callback(std::move(callback)),
      _x0_dual(nullptr),
      _c_lb(nullptr),
      _c_ub(nullptr)
{
}

PyMivoNLP::PyMivoNLP(Index n, Index m, Scalar* x0, Scalar* lb, Scalar* ub, FunctionValueAndGradient fg,
                     Callback callback, Scalar* x0_dual, Scalar* c_lb, Scalar* c_ub, ConstraintValues cf,
                     TransposedJacobianProduct cJprod)
    : _n(n),
      _m(m),
      _lb(lb),
      _ub(ub),
      _x0(x0),
      _fg(std::move(fg)),
      _callback(std::move(callback)),
      _x0_dual(x0_dual),
      _c_lb(c_lb),
      _c_ub(c_ub),
      _cf(std::move(cf)),
      _cJprod(std::move(cJprod))
{
}

bool PyMivoNLP::getInfo(Index& n, Index& m)
{
    n = _n;
    m = _m;
    return true;
}

bool PyMivoNLP::getBounds(Scalar* lb, Scalar* ub)
{
    for (Index i = 0; i < _n; ++i) {
        lb[i] = _lb[i];
        ub[i] = _ub[i];
    }
    return true;
}

bool PyMivoNLP::getBoundsConstraints(Scalar* cl, Scalar* cu)
{
    for (Index i = 0; i < _m; ++i) {
        cl[i] = _c_lb[i];
        cu[i] = _c_ub[i];
    }
    return true;
}

bool PyMivoNLP::getStartingPoint(Scalar* x)
{
    for (Index i = 0; i < _n; ++i) x[i] = _x0[i];
    return true;
}

bool PyMivoNLP::getStartingPointDual(Scalar* x_dual)
{
    for (Index i = 0; i < _m; ++i) x_dual[i] = _x0_dual[i];
    return true;
}

bool PyMivoNLP::functionValueAndGradient(const Scalar* x, Scalar& functionValue, Scalar* gradient)
{
    // The function object returns nothing, so true is reported whenever it returns; it can signal
    // a failure by throwing.
    _fg(x, functionValue, gradient);
    return true;
}

bool PyMivoNLP::functionValueConstraints(const Scalar* x, Scalar* constValues)
{
    _cf(x, constValues);
    return true;
}

bool PyMivoNLP::gradientConstraintsTimesVector(const Scalar* x, const Scalar* dualVars, Scalar* gradValues)
{
    _cJprod(x, dualVars, gradValues);
    return true;
}

// Unlike the evaluations, the callback's own answer is passed on.
bool PyMivoNLP::callback(const Scalar* x) { return _callback(x); }
