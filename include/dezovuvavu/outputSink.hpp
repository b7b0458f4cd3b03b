#pragma once

// Where the solvers' messages go.
//
// Every line a solver writes (the progress table, the stop messages, the line
// search's diagnostics, the outer loop's report) passes through one sink that
// the caller chooses when it builds the solver. The console sink writes to the
// process's standard output and standard error; a caller that wants the text
// elsewhere (a log, a notebook, nowhere) supplies its own.
//
// Each message carries a level that says what kind of message it is, so that
// a sink can keep some and drop others. The stream a message goes to is fixed
// by the message, not by its level: both channels carry warnings.

#include <cstdarg>

namespace dezovuvavu {

enum class Channel {
    standardOutput, // progress table and solver messages
    standardError,  // the line search's diagnostics
};

enum class Level {
    progress, // the running report of a verbose solve: table header and rows, outer-iteration lines
    result,   // how a solve ended: the stop messages and the final summary
    note,     // the solver changed course and goes on: a refresh, a skipped update, a fallback step
    warning,  // something the solver could not use: non-finite values, a rejected or doubtful step search
};

class OutputSink {
public:
    virtual ~OutputSink() = default;

    // One message and its level; what the solvers call. The default passes
    // the text on to write(), so that a sink that has no use for levels
    // overrides only that.
    virtual void emit(Level level, Channel channel, const char* text, bool flush);

    // One piece of text, ended by a newline where the message ends a line.
    // flush tells whether the console sink makes it visible at once. A
    // caller that writes here directly gives its message no level.
    virtual void write(Channel channel, const char* text, bool flush) = 0;
};

// Standard output and standard error of the process, through the C library's
// streams (shared with printf and std::cout, so the order of output is kept).
OutputSink& consoleSink();

// Drops everything.
OutputSink& silentSink();

// printf-style formatting into a stack buffer, then one emit: no allocation.
// Text beyond 511 characters is cut.
void emitFormatted(OutputSink& sink, Level level, Channel channel, bool flush, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

} // namespace dezovuvavu
