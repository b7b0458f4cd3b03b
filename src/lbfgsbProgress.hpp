#pragma once

// The progress report of a verbose bound-constrained solve, formatted from the
// stepper's events and state by whoever drives the stepper (LBFGSB does).
// Nothing is written unless the stepper's settings ask for verbose output.
//
// The classic report is a table with the columns Iteration, FunEval, Step
// Length, FunValue and Proj.Grad., and one line naming the test that stopped
// the solve. With plainProgress the table has the columns iteration, f,
// |proj grad| (the infinity norm of the projected gradient) and evaluations,
// with a row for the start point too, and the solve closes with a summary:
// how it ended in plain words, then f, |proj grad|, iterations and
// evaluations.

#include <dezovuvavu/lbfgsbStepper.hpp>
#include <dezovuvavu/outputSink.hpp>

namespace dezovuvavu::detail {

// At ITERATION: the header at iteration 0 (with plainProgress also the start
// point's row), the iteration's row after any other.
void reportIteration(OutputSink& output, const LBFGSBStepper& stepper);

// At DONE: the row of the last iteration when a stopping test ended it, then
// the stop message (classic) or the summary (plainProgress).
void reportEnd(OutputSink& output, const LBFGSBStepper& stepper);

} // namespace dezovuvavu::detail
