#pragma once
// One run of the renderer: everything that can be checked is checked before
// the first step, so bad input fails at once and writes nothing; then the
// solver runs, and frames, video, metrics, plot and contact sheet are written
// as the run goes and finished at its end, also when it diverges or is
// interrupted.
#include <csignal>
#include <ostream>

#include "command_line.hpp"
#include "progress.hpp"

namespace nebrix::cli {

struct RunContext {
    std::ostream& out;  // the summary line
    std::ostream& err;  // errors, notes and progress
    ProgressStyle progress = ProgressStyle::Quiet;
    // Set (by a signal handler) to end the run early, keeping what was written.
    const volatile std::sig_atomic_t* stopRequested = nullptr;
};

// Returns the process's exit status (exit_codes.hpp).
int runRender(const RenderRequest& request, RunContext& context);

// "512x512" -> 512, 512; each side 1 to kMaxFrameSide.
inline constexpr int kMaxFrameSide = 8192;
bool parseFrameSize(const std::string& text, int& width, int& height);

// Whether a file name is one of the renderer's frames (frame_ and at least six digits, .png).
bool isFrameName(const std::string& name);

}  // namespace nebrix::cli
