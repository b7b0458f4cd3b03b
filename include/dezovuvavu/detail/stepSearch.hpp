#pragma once

// The step search of L-BFGS-B along the direction of the subspace
// minimisation, as a resumable object: it never evaluates the problem itself
// but asks for f and g at a trial point, so that whoever drives the solver
// decides how and where evaluations happen.
//
// It chooses the first trial step and the largest step that keeps the iterate
// inside the box, runs the Moré–Thuente search along the direction, and
// recovers from trial points where the problem returns infinite or NaN values
// by halving the step.

#include <dezovuvavu/detail/boxBounds.hpp>
#include <dezovuvavu/detail/lineSearch.hpp>
#include <dezovuvavu/detail/workerPool.hpp>
#include <dezovuvavu/outputSink.hpp>
#include <dezovuvavu/solveSummary.hpp>

namespace dezovuvavu::detail {

enum class SearchStep {
    EVALUATE,  // evaluate f and g at the trial point xNew, then call tell
    CONVERGED, // an acceptable step: xNew, fNew, gNew hold the new point
    UNBOUNDED, // f decreases without bound: xNew, fNew, gNew hold the last point
    FAILED,    // no usable point; failure() says why
};

// The point the search moves from and the direction it moves along.
struct SearchLine {
    const Vector& x;
    Scalar f;
    const Vector& g;
    const Vector& deltaX;
};

class LineSearchMT {
public:
    explicit LineSearchMT(OutputSink& output) : _output(&output), _search(output) {}

    // How the search shares its passes over n: the trial points and the copy
    // of g row by row among the workers (the same numbers on any number of
    // them), and with split sums the slope at each trial block by block.
    void share(const RowSharing& sharing) { _sharing = sharing; }

    // Starts a search that evaluates at most maxTrials trial points. With
    // steepestDescent (a direction that no model has scaled, as in the first
    // iteration) the first trial has unit length and no step leaves the box;
    // otherwise the first trial is the full step. With steepestDescent no
    // trial moves any variable by more than firstStepLimit (infinity: no
    // limit). It evaluates at most maxTrials trial points (values below 1
    // act as 1; the halvings of a recovery from non-finite values do not
    // count). Moré–Thuente judges a trial only when it picks the next one, so
    // the last of maxTrials trials is never accepted: it serves only the
    // unbounded test before the search fails with TRIAL_LIMIT. gd is the
    // slope deltaX.g at x, which the caller formed with the direction. With
    // slopeProvesFinite a trial gradient whose slope deltaX.gNew is finite
    // counts as finite (a NaN or infinite entry always leaves the slope
    // non-finite), so only a non-finite slope costs the full test; without
    // it every trial gradient gets the full test, in which finite entries
    // whose sum overflows count as non-finite too. stp receives the trial
    // step; fNew and gNew are set to the values at x. knownStepLimit, when
    // given, is the largest step along deltaX that stays in the box, formed
    // by the caller in a pass of its own (bounds.stepLimit from infinity,
    // block by block): it saves the search that pass. unitTrialFormed: the
    // caller has copied g into gNew and formed the trial at unit step in
    // xNew (see UnitTrial in subspace.hpp), which saves the search its pass
    // for the copy and, when the first trial has unit length, the one for
    // the point.
    SearchStep begin(const SearchLine& line, const BoxBounds& bounds, bool steepestDescent, int maxTrials,
                     bool acceptWarningStep, Scalar firstStepLimit, Scalar gd, bool slopeProvesFinite, Scalar& stp,
                     Scalar& fNew, Vector& gNew, Vector& xNew, const Scalar* knownStepLimit = nullptr,
                     bool unitTrialFormed = false);
    // Takes f and g at the trial point xNew and answers with the next step.
    SearchStep tell(const SearchLine& line, const BoxBounds& bounds, Scalar& stp, Scalar fNew, const Vector& gNew,
                    Vector& xNew);

    SearchFailure failure() const { return _failure; }
    // Whether the search ended in a warning (accepted or failed).
    bool warned() const { return _warned; }

private:
    SearchStep pass(const SearchLine& line, const BoxBounds& bounds, Scalar& stp, Scalar fNew, Vector& xNew);
    SearchStep halve(const SearchLine& line, Scalar& stp, Vector& xNew);
    SearchStep fail(SearchFailure failure);

    // x + stp deltaX into xNew, projected into the box when it has finite bounds.
    void trialPoint(const SearchLine& line, const BoxBounds* bounds, Scalar stp, Vector& xNew) const;

    OutputSink* _output;
    MoreThuenteSearch _search;
    RowSharing _sharing;
    SearchFailure _failure = SearchFailure::NONE;
    bool _acceptWarningStep = false;
    bool _warned = false;
    Scalar _stpmx = 0; // the largest step: the box's limit, or that of the first trial
    Scalar _gd = 0;    // the slope g.deltaX at the current trial
    TaskType _task = TaskType::START;
    int _passes = 0;   // dcsrch calls that asked for an evaluation
    int _passLimit = 1;
    int _halvings = 0; // halvings of the current recovery
    bool _recovering = false;
    bool _slopeProvesFinite = false;
    bool _unitTrialFormed = false; // xNew holds the trial at unit step until the first pass
};

} // namespace dezovuvavu::detail
