#pragma once

// Where the solvers' messages go.
//
// Every line a solver writes (the progress table, the stop messages, the line
// search's diagnostics, the outer loop's report) passes through one sink that
// the caller chooses when it builds the solver. The console sink writes to the
// process's standard output and standard error; a caller that wants the text
// elsewhere (a log, a notebook, nowhere) supplies its own.

#include <cstdarg>

namespace dezovuvavu {

enum class Channel {
    standardOutput, // progress table and solver messages
    standardError,  // the line search's diagnostics
};

class OutputSink {
public:
    virtual ~OutputSink() = default;

    // One piece of text, ended by a newline where the message ends a line.
    // flush tells whether the console sink makes it visible at once.
    virtual void write(Channel channel, const char* text, bool flush) = 0;
};

// Standard output and standard error of the process, through the C library's
// streams (shared with printf and std::cout, so the order of output is kept).
OutputSink& consoleSink();

// Drops everything.
OutputSink& silentSink();

// printf-style formatting into a stack buffer, then one write: no allocation.
// Text beyond 511 characters is cut.
void writeFormatted(OutputSink& sink, Channel channel, bool flush, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

} // namespace dezovuvavu
