#pragma once

// The correction pairs that the inner solves of the augmented-Lagrangian
// method keep from one outer iteration to the next, brought to the augmented
// Lagrangian of the new penalties and multipliers.
//
// A pair (s, y) of an inner solve with penalties rho_i and multipliers y_i
// holds the change of the gradient
//
//     G(x) = grad f(x) + J(x)^T w(c(x)),   w_i(c) = rho_i a_i(c),
//     a_i(c) = min(c_i - cl_i + y_i/rho_i, 0) + max(c_i - cu_i + y_i/rho_i, 0),
//
// between the ends x and x+ of a step. New penalties and multipliers change
// only the weights, to w', so that the new gradient is
// G'(x) = G(x) + J(x)^T (w'(c(x)) - w(c(x))) at every point, and the same
// step gives the pair of the new function
//
//     y' = y + J(x+)^T (w'(c+) - w(c+)) - J(x)^T (w'(c) - w(c)),
//
// exactly, whatever the constraints and their active sets. After a penalty
// increase rho -> rho' that adds about (rho' - rho) J_A^T J_A s, the
// curvature along the active constraints that the kept pairs lack and that the
// next inner solve would otherwise learn anew, step by step; a change of the
// multipliers adds the change of their share of the Hessian of the Lagrangian.
// It takes x and c at both ends of each pair, which the iterates of the inner
// solves give, and a product J^T v at each end whose weights changed (one
// product serves the end one pair shares with the next).
//
// Which of the offered pairs the store accepted, and into which slot, is read
// from the stepper's counters and the store. Everything is allocated at
// construction.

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
    // previous solve offered, and forgets the ends of every pair when the
    // store has been emptied.
    void beginSolve();
    // At every evaluation of the augmented problem, x and c there: the first
    // one of a solve is its start point.
    void evaluated(const Scalar* x, const Vector& c);
    // At every iterate of an inner solve, x and c there; offered: the solve
    // goes on, so that the step that ended here is offered to the store as a
    // pair.
    void iterate(const Scalar* x, const Vector& c, bool offered);
    // Brings the pairs in the store, which describe the penalties and
    // multipliers of the last inner solve, to penalties rho (or one per
    // constraint, penalties) and multipliers y. Pairs whose corrected
    // curvature s.y' is not safely positive are dropped. Returns the products
    // J^T v formed.
    std::size_t correct(Scalar rho, const Vector* penalties, const Vector& y);

private:
    PairCorrection(const PairCorrection&);
    PairCorrection& operator=(const PairCorrection&);

    void settlePending();
    // The change w'(c) - w(c) of the weights at c into _delta; false when it
    // is zero up to rounding.
    bool weightChange(const Eigen::Ref<const Vector>& c);

    MivoNLP& _problem;
    LBFGSB& _solver;
    Index _capacity;
    Vector _cl, _cu;
    // The penalties and multipliers the stored pairs describe (once known), and
    // the new ones.
    bool _described = false;
    Vector _rho, _y, _rhoNew, _yNew;
    // x and c at both ends of the pair in each slot of the store, and whether
    // they are known.
    Matrix _xStart, _xEnd, _cStart, _cEnd;
    std::vector<char> _known;
    // x and c at the last iterate (or the start point), and the pair offered
    // there with the stepper's counters at that time.
    bool _awaitingStart = true;
    Vector _xPrevious, _cPrevious;
    bool _pending = false;
    Vector _xPendingStart, _xPendingEnd, _cPendingStart, _cPendingEnd;
    std::size_t _skippedAtOffer = 0, _refreshesAtOffer = 0;
    // Scratch of correct(): the pairs and their ends in age order, which are
    // kept, the weight change, the products at both ends of a pair, one pair
    // as vectors.
    Matrix _sAge, _yAge, _xStartAge, _xEndAge, _cStartAge, _cEndAge;
    std::vector<char> _knownAge, _keep;
    Vector _delta, _startProduct, _endProduct, _s, _yPair;
};

} // namespace dezovuvavu::detail
