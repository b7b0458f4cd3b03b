// LBFGSB: the problem, read once, and a loop over the stepper that evaluates
// the problem, asks its callback and writes the progress table.

#include <dezovuvavu/lbfgsb.hpp>
#include "lbfgsbProgress.hpp"

#include <utility>

namespace dezovuvavu {

LBFGSB::LBFGSB(MivoNLP& mivoNLP, Index m, bool verbose, OutputSink& output)
    : _mivoNLP(mivoNLP), _output(output), _stepper(mivoNLP.getN(), m, output)
{
    _stepper.settings().verbose = verbose;
    detail::BoxBounds& bounds = _stepper.bounds();
    _mivoNLP.getBounds(bounds.lb.data(), bounds.ub.data());
    bounds.boundInit();
    // The start point is stored as given; solve() projects it into the box.
    _mivoNLP.getStartingPoint(_stepper.x().data());
}

SolverStatus LBFGSB::solve()
{
    StepperEvent event = _stepper.start();
    for (;;) {
        switch (event) {
        case StepperEvent::EVALUATE: {
            Scalar f = _stepper.pendingValue();
            _mivoNLP.functionValueAndGradient(_stepper.point(), f, _stepper.gradient());
            event = _stepper.tell(f);
            break;
        }
        case StepperEvent::ITERATION: {
            detail::reportIteration(_output, _stepper);
            // The callback sees the point after each iteration, not the start point.
            const bool stop = _stepper.iter() > 0 && _mivoNLP.callback(_stepper.x().data());
            event = _stepper.resume(stop);
            break;
        }
        case StepperEvent::DONE:
            detail::reportEnd(_output, _stepper);
            return _stepper.summary().status;
        }
    }
}

void LBFGSB::restart() { _stepper.restart(); }

bool LBFGSB::addPair(const Vector& s, const Vector& y) { return _stepper.addPair(s, y); }

bool LBFGSB::setParameter(std::string parameter, Scalar value)
{
    return dezovuvavu::setParameter(_stepper.settings(), std::move(parameter), value);
}

const Scalar* LBFGSB::x(const Scalar* x)
{
    Vector& current = _stepper.x();
    current = Eigen::Map<const Vector>(x, current.size());
    return current.data();
}

const Scalar* LBFGSB::x() { return _stepper.x().data(); }

const Scalar* LBFGSB::g() { return _stepper.pg().data(); }

Scalar LBFGSB::f() { return _stepper.f(); }

int LBFGSB::iter() { return static_cast<int>(_stepper.iter()); }

int LBFGSB::funEval() { return static_cast<int>(_stepper.funEval()); }

const LBFGSBSummary& LBFGSB::summary() const { return _stepper.summary(); }

LBFGSBSettings& LBFGSB::settings() { return _stepper.settings(); }

const LBFGSBSettings& LBFGSB::settings() const { return _stepper.settings(); }

const LBFGSBStepper& LBFGSB::stepper() const { return _stepper; }

} // namespace dezovuvavu
