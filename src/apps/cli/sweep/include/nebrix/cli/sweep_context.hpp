#pragma once
// Where a sweep and its parts speak and what stops them.
#include <csignal>
#include <ostream>

namespace nebrix::cli {

struct SweepContext {
    std::ostream& out;  // a line per finished run, the printed commands
    std::ostream& err;  // errors
    // Set (by a signal handler) to stop the runs and end the sweep.
    const volatile std::sig_atomic_t* stopRequested = nullptr;
};

}  // namespace nebrix::cli
