/*
 * Adapts caller-supplied callables and borrowed arrays to the problem interface the solvers query.
 * The constructors store the pointers and move the callables in; the getters then copy bounds and
 * starting points into the solver's buffers, and the evaluation methods forward to the callables.
 * Apart from callback, the methods return true in every case, so a callable can report failure
 * only by throwing.
 */
#include "pymivonlp.hpp"

#include <utility>

// The null constraint pointers are never read, because m = 0 leaves the constraint loops without a
// pass. The two constraint callables stay empty, and calling an empty std::function throws
// std::bad_function_call.
PyMivoNLP::PyMivoNLP(dezovuvavu::Index n, dezovuvavu::Scalar* x0, dezovuvavu::Scalar* lb, dezovuvavu::Scalar* ub, FunctionValueAndGradient fg, Callback callback)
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

PyMivoNLP::PyMivoNLP(dezovuvavu::Index n, dezovuvavu::Index m, dezovuvavu::Scalar* x0, dezovuvavu::Scalar* lb, dezovuvavu::Scalar* ub, FunctionValueAndGradient fg,
                     Callback callback, dezovuvavu::Scalar* x0_dual, dezovuvavu::Scalar* c_lb, dezovuvavu::Scalar* c_ub, ConstraintValues cf,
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

bool PyMivoNLP::getInfo(dezovuvavu::Index& n, dezovuvavu::Index& m)
{
    // These sizes also bound the copy loops below, so the receiving buffers need n or m entries to
    // match.
    n = _n;
    m = _m;
    return true;
}

bool PyMivoNLP::getBounds(dezovuvavu::Scalar* lb, dezovuvavu::Scalar* ub)
{
    for (dezovuvavu::Index i = 0; i < _n; ++i) {
        lb[i] = _lb[i];
        ub[i] = _ub[i];
    }
    return true;
}

bool PyMivoNLP::getBoundsConstraints(dezovuvavu::Scalar* cl, dezovuvavu::Scalar* cu)
{
    for (dezovuvavu::Index i = 0; i < _m; ++i) {
        cl[i] = _c_lb[i];
        cu[i] = _c_ub[i];
    }
    return true;
}

bool PyMivoNLP::getStartingPoint(dezovuvavu::Scalar* x)
{
    for (dezovuvavu::Index i = 0; i < _n; ++i) x[i] = _x0[i];
    return true;
}

bool PyMivoNLP::getStartingPointDual(dezovuvavu::Scalar* x_dual)
{
    // Copies m entries, not n: the dual start holds one value per constraint.
    for (dezovuvavu::Index i = 0; i < _m; ++i) x_dual[i] = _x0_dual[i];
    return true;
}

bool PyMivoNLP::functionValueAndGradient(const dezovuvavu::Scalar* x, dezovuvavu::Scalar& functionValue, dezovuvavu::Scalar* gradient)
{
    _fg(x, functionValue, gradient);
    return true;
}

bool PyMivoNLP::functionValueConstraints(const dezovuvavu::Scalar* x, dezovuvavu::Scalar* constValues)
{
    _cf(x, constValues);
    return true;
}

bool PyMivoNLP::gradientConstraintsTimesVector(const dezovuvavu::Scalar* x, const dezovuvavu::Scalar* dualVars, dezovuvavu::Scalar* gradValues)
{
    // The callable writes the product J(x)^T y straight into gradValues, so no Jacobian matrix is
    // formed here.
    _cJprod(x, dualVars, gradValues);
    return true;
}

// The one method whose result comes from the caller: the callable's bool reaches the solver
// unchanged.
bool PyMivoNLP::callback(const dezovuvavu::Scalar* x) { return _callback(x); }
