/*
 * Writes text to the console or discards it behind one OutputSink interface; writeFormatted
 * renders printf-style text first and hands the result to the sink it is given.
 */
#include <dezovuvavu/outputSink.hpp>

#include <cstdio>

namespace dezovuvavu {

namespace {

class ConsoleSink : public OutputSink {
public:
    void write(Channel channel, const char* text, bool flush) override
    {
        std::FILE* stream = channel == Channel::standardOutput ? stdout : stderr;
        std::fputs(text, stream);
        if (flush) std::fflush(stream);
    }
};

class SilentSink : public OutputSink {
public:
    void write(Channel, const char*, bool) override {}
};

} // namespace

OutputSink& consoleSink()
{
    // Constructed on the first call and shared by later ones; callers must not delete it.
    static ConsoleSink sink;
    return sink;
}

OutputSink& silentSink()
{
    static SilentSink sink;
    return sink;
}

void writeFormatted(OutputSink& sink, Channel channel, bool flush, const char* format, ...)
{
    // Room for 511 characters and the terminator; vsnprintf cuts longer text there.
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    sink.write(channel, buffer, flush);
}

} // namespace dezovuvavu
