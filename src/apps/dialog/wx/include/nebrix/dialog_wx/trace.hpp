#pragma once
// Opt-in lines on stderr for driving the program from outside (the end-to-end
// tests): NEBRIX_TRACE=1 reports message boxes, control rectangles and the
// dialog's state. Silent otherwise.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace nebrix {

inline bool traceEnabled() {
    static const bool enabled = std::getenv("NEBRIX_TRACE") != nullptr;
    return enabled;
}

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline void trace(const char* format, ...) {
    if (!traceEnabled()) return;
    std::va_list args;
    va_start(args, format);
    std::fputs("nebrix-trace: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    va_end(args);
}

}  // namespace nebrix
