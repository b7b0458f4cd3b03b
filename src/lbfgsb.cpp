// Construction, parameters, accessors and the small bound helpers of LBFGSB.

#include "lbfgsb.hpp"
#include "parameters.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

constexpr Scalar infinity = std::numeric_limits<Scalar>::infinity();
constexpr Scalar machineEpsilon = std::numeric_limits<Scalar>::epsilon();

} // namespace

LBFGSB::LBFGSB(MivoNLP& mivoNLP, Index m, bool verbose, OutputSink& output)
    : _mivoNLP(mivoNLP),
      _f(infinity),
      _x(mivoNLP.getN()),
      _lb(mivoNLP.getN()),
      _ub(mivoNLP.getN()),
      _g(mivoNLP.getN()),
      _iter(0),
      _funEval(0),
      _verbose(verbose),
      _maxIter(50000),
      _tol(1e-8),
      _tolFun(100 * machineEpsilon),
      _m(m),
      _index(0),
      _s(mivoNLP.getN()),
      _y(mivoNLP.getN()),
      _S(mivoNLP.getN(), 0),
      _Y(mivoNLP.getN(), 0),
      _theta(1.0),
      _xCP(mivoNLP.getN()),
      _workingSet(Vector::Ones(mivoNLP.getN())),
      _workingSetOld(mivoNLP.getN()),
      _c(mivoNLP.getN()),
      _xSubspace(mivoNLP.getN()),
      _projectedGradient(mivoNLP.getN()),
      _fNew(infinity),
      _xNew(mivoNLP.getN()),
      _gNew(mivoNLP.getN()),
      _constrained(false),
      _boxed(true),
      _output(&output),
      _search(output)
{
    // The circular slot arithmetic of the correction store works modulo m.
    if (m < 1) throw std::invalid_argument("LBFGSB: the number of correction pairs must be at least 1");
    boundInit();
    _mivoNLP.getStartingPoint(_x.data());
}

void LBFGSB::boundInit()
{
    _mivoNLP.getBounds(_lb.data(), _ub.data());
    const Index n = _x.size();
    for (Index i = 0; !_constrained && i < n; ++i)
        if (_lb[i] != -infinity || _ub[i] != infinity) _constrained = true;
    for (Index i = 0; _boxed && i < n; ++i)
        if (_lb[i] == -infinity || _ub[i] == infinity) _boxed = false;
}

bool LBFGSB::initFeasible()
{
    const Index n = _x.size();
    for (Index i = 0; i < n; ++i) {
        if (_lb[i] > _ub[i]) return false;
        if (_lb[i] > _x[i]) _x[i] = _lb[i];
        if (_x[i] > _ub[i]) _x[i] = _ub[i];
    }
    return true;
}

void LBFGSB::projectFeasible(Vector& v)
{
    const Index n = v.size();
    for (Index i = 0; i < n; ++i) {
        if (_lb[i] > v[i]) v[i] = _lb[i];
        if (v[i] > _ub[i]) v[i] = _ub[i];
    }
}

bool LBFGSB::hasNanInf(Scalar f) { return !std::isfinite(f); }

// One reduction instead of n classifications: any infinite or NaN entry makes
// the sum non-finite (so does an overflowing sum of finite entries).
bool LBFGSB::hasNanInf(const Vector& v) { return !std::isfinite(v.sum()); }

bool LBFGSB::setParameter(std::string parameter, Scalar value)
{
    parameter = lowerCase(std::move(parameter));
    if (parameter == "pgtol") {
        _tol = value;
    } else if (parameter == "maxiter") {
        _maxIter = toIterationCount(value);
    } else if (parameter == "factr") {
        _tolFun = value * machineEpsilon;
    } else if (parameter == "verbose") {
        _verbose = value != 0;
    } else {
        return false;
    }
    return true;
}

const Scalar* LBFGSB::x(const Scalar* x)
{
    _x = Eigen::Map<const Vector>(x, _x.size());
    return _x.data();
}

const Scalar* LBFGSB::x() { return _x.data(); }

const Scalar* LBFGSB::g() { return _projectedGradient.data(); }

Scalar LBFGSB::f() { return _f; }

int LBFGSB::iter() { return static_cast<int>(_iter); }

int LBFGSB::funEval() { return static_cast<int>(_funEval); }

const LBFGSBSummary& LBFGSB::summary() const { return _summary; }
