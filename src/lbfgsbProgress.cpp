/*
 * Turns the stepper's state into the text of a progress table, in a classic or a plain layout, and
 * writes it to the output sink. LBFGSB::solve() calls reportIteration at each ITERATION event,
 * before the problem's callback, and reportEnd at DONE, just before it returns the status. Both
 * only read the stepper and write nothing unless settings.verbose is set. Rows go out at
 * Level::progress and closing lines at Level::result.
 */
#include "lbfgsbProgress.hpp"

namespace dezovuvavu::detail {

namespace {

// The classic table's last line: the test that stopped the solve, for the
// stops that happen after an iteration. The others print a message of their
// own whatever the verbosity, or none.
const char* classicStopMessage(StopReason reason)
{
    switch (reason) {
    case StopReason::UNBOUNDED_DIRECTION:
        return "Problem seems unbounded\n";
    case StopReason::PROJECTED_GRADIENT:
        return "Directional derivative below tol\n";
    case StopReason::RELATIVE_REDUCTION:
        return "Change in function value below tolFun\n";
    case StopReason::ITERATION_LIMIT:
        return "Maximum iteration count reached\n";
    case StopReason::EVALUATION_LIMIT:
        return "Maximum evaluation count reached\n";
    case StopReason::CALLBACK:
        return "Stopped by callback\n";
    // Null makes reportEnd leave out the closing line, so a reason not listed above ends the
    // classic table without one.
    default:
        return nullptr;
    }
}

// How the solve ended, in words that name no parameter (the front ends call
// the tolerances differently); the remaining reasons are worded so already.
const char* plainStopMessage(const LBFGSBSummary& summary)
{
    switch (summary.reason) {
    case StopReason::OPTIMAL_START:
        return "converged: the projected gradient at the start point is below its tolerance";
    case StopReason::PROJECTED_GRADIENT:
        return "converged: the projected gradient is below its tolerance";
    case StopReason::RELATIVE_REDUCTION:
        return "converged: the last step lowered f by less than its relative tolerance";
    case StopReason::ITERATION_LIMIT:
        return "stopped: the iteration limit was reached";
    case StopReason::EVALUATION_LIMIT:
        return "stopped: the evaluation limit was reached";
    default:
        return summary.message();
    }
}

void classicRow(OutputSink& output, const LBFGSBStepper& stepper)
{
    // The widths 8, 8, 14, 14, 14 repeat those of the heading in reportIteration; change both
    // together or the columns drift apart.
    emitFormatted(output, Level::progress, Channel::standardOutput, false, " %8zu %8zu %14.5g %14.5E %14.5E\n",
                  stepper.iter(), stepper.funEval(), stepper.step(), stepper.f(),
                  stepper.summary().projectedGradientNorm);
}

void plainRow(OutputSink& output, const LBFGSBStepper& stepper)
{
    // Evaluations come last here, unlike in the classic row. A value such as -1.23456789e+00 takes
    // 15 characters, so it fits the 16-wide column with its sign.
    emitFormatted(output, Level::progress, Channel::standardOutput, false, "%9zu %16.8e %12.4e %11zu\n",
                  stepper.iter(), stepper.f(), stepper.summary().projectedGradientNorm, stepper.funEval());
}

} // namespace

void reportIteration(OutputSink& output, const LBFGSBStepper& stepper)
{
    const LBFGSBSettings& settings = stepper.settings();
    if (!settings.verbose) return;
    // Iteration 0 is the start point, before any step: the classic layout prints just its heading
    // there, the plain one its heading and then a row.
    const bool start = stepper.iter() == 0;
    if (settings.plainProgress) {
        if (start)
            emitFormatted(output, Level::progress, Channel::standardOutput, false, "%9s %16s %12s %11s\n",
                          "iteration", "f", "|proj grad|", "evaluations");
        plainRow(output, stepper);
    } else if (start) {
        emitFormatted(output, Level::progress, Channel::standardOutput, false, "\n%8s %8s %14s %14s %14s\n",
                      "Iteration", "FunEval", "Step Length", "FunValue", "Proj.Grad.");
    } else {
        classicRow(output, stepper);
    }
}

void reportEnd(OutputSink& output, const LBFGSBStepper& stepper)
{
    const LBFGSBSettings& settings = stepper.settings();
    if (!settings.verbose) return;
    const LBFGSBSummary& summary = stepper.summary();
    if (!settings.plainProgress) {
        // A step that takes the stepper straight from tell() to DONE never passes through
        // reportIteration, so its row is written here, ahead of the closing message.
        if (stepper.stepAccepted()) classicRow(output, stepper);
        if (const char* message = classicStopMessage(summary.reason))
            output.emit(Level::result, Channel::standardOutput, message, false);
        return;
    }
    if (stepper.stepAccepted()) plainRow(output, stepper);
    // The plain messages carry no newline, unlike the classic ones, so the format adds it.
    emitFormatted(output, Level::result, Channel::standardOutput, false, "%s\n", plainStopMessage(summary));
    // Nothing was evaluated when the bounds are inconsistent: no figures to give.
    if (summary.evaluations > 0)
        emitFormatted(output, Level::result, Channel::standardOutput, false,
                      "f = %.8e, |proj grad| = %.4e, iterations = %zu, evaluations = %zu\n", stepper.f(),
                      summary.projectedGradientNorm, summary.iterations, stepper.funEval());
}

} // namespace dezovuvavu::detail
