#pragma once

// The correction pairs that the inner solves of the augmented-Lagrangian
// method keep from one outer iteration to the next, brought to the augmented
// Lagrangian of the new penalties and multipliers.
//
// A pair (s, y) of an inner solve with penalties rho_i and multipliers y_i
// holds the change of the gradient
//
//     grad f(x) + J(x)^T w(c(x)),   w_i(c) = rho_i a_i(c),
//     a_i(c) = min(c_i - cl_i + y_i/rho_i, 0) + max(c_i - cu_i + y_i/rho_i, 0),
//
// between the ends x and x+ of a step. With new penalties and multipliers
// (weights w') the same step changes the new gradient by
//
//     y' = y + J^T [(w'(c+) - w'(c)) - (w(c+) - w(c))]
//
// wherever J is the same at both ends: for linear constraints y' is the pair of
// the new function exactly, whatever the constraints that are active at either
// end, and it needs only c at the two ends of the pair and one product J^T v.
// After a penalty increase rho -> rho' that is the curvature (rho' - rho) J_A^T
// J_A s along the active constraints that the kept pairs lack, and that the
// next inner solve would otherwise learn anew, step by step. For nonlinear
// constraints J is taken where the next inner solve starts, and the change of
// the terms w_i times the Hessian of c_i is left out.
//
// The values of c at the iterates come from the evaluations of the augmented
// problem (AugmentedNLP reports them); which of the offered pairs the store
// accepted, and into which slot, is read from the stepper's counters and the
// store. Everything is allocated at construction.

#include <dezovuvavu/lbfgsb.hpp>

#include <cstddef>
#include <vector>

namespace dezovuvavu::detail {

class PairCorrection {
public:
    // For the inner solver `solver` (whose store holds up to `pairs` pairs) of
    // the constrained problem `problem`.
    PairCorrection(MivoNLP& problem, LBFGSB& solver, Index pairs);

    // Before every inner solve: settles the pair the last iterate of the
    // previous solve offered, and forgets every value of c when the store has
    // been emptied.
    void beginSolve();
    // At every evaluation of the augmented problem, c there: the first one of
    // a solve is its start point.
    void evaluated(const Vector& c);
    // At every iterate of an inner solve, c there; offered: the solve goes on,
    // so that the step that ended here is offered to the store as a pair.
    void iterate(const Vector& c, bool offered);
    // Brings the pairs in the store, which describe the penalties and
    // multipliers of the last inner solve, to penalties rho (or one per
    // constraint, penalties) and multipliers y, with J taken at x. Pairs whose
    // corrected curvature s.y' is not safely positive are dropped. Returns the
    // products J^T v formed: one per pair whose weights changed.
    std::size_t correct(const Scalar* x, Scalar rho, const Vector* penalties, const Vector& y);

private:
    PairCorrection(const PairCorrection&);
    PairCorrection& operator=(const PairCorrection&);

    void settlePending();
    // The weight change delta of a pair with c = start, c+ = end; false when
    // it is zero up to rounding.
    bool weightChange(const Eigen::Ref<const Vector>& start, const Eigen::Ref<const Vector>& end);

    MivoNLP& _problem;
    LBFGSB& _solver;
    Index _capacity;
    Vector _cl, _cu;
    // The penalties and multipliers the stored pairs describe (once known), and
    // the new ones.
    bool _described = false;
    Vector _rho, _y, _rhoNew, _yNew;
    // c at both ends of the pair in each slot of the store, and whether known.
    Matrix _start, _end;
    std::vector<char> _known;
    // c at the last iterate (or the start point), and the pair offered there
    // with the stepper's counters at that time.
    bool _awaitingStart = true;
    Vector _previous;
    bool _pending = false;
    Vector _pendingStart, _pendingEnd;
    std::size_t _skippedAtOffer = 0, _refreshesAtOffer = 0;
    // Scratch of correct(): the pairs in age order, their values of c, which
    // are kept, the weight change and its product, one pair as vectors.
    Matrix _sAge, _yAge, _startAge, _endAge;
    std::vector<char> _knownAge, _keep;
    Vector _delta, _product, _s, _yPair;
};

} // namespace dezovuvavu::detail
