#pragma once
// What a run writes as it goes, settled before its first step: the same for
// every front end (the renderer fills it from its command line, the Python
// module from render()'s arguments). The checks (output_checks.hpp) fill in
// what they find on the disk; Outputs (outputs.hpp) writes by it.
#include <string>
#include <vector>

#include "nebrix/core/scene.hpp"
#include "nebrix/outputs/frame_format.hpp"
#include "nebrix/outputs/run_lock.hpp"
#include "nebrix/render/exposure.hpp"
#include "nebrix/render/frame_grid.hpp"
#include "nebrix/solver/solver_options.hpp"

namespace nebrix {

struct OutputsPlan {
    // Where each output goes; empty when it is not asked for. plotPath is
    // the plot as it will be written (one that the metrics table brings
    // included).
    std::string framesFolder, videoPath, metricsPath, plotPath, sheetPath, dumpPath;
    long long steps = 0;   // the run's length
    long long every = 10;  // a frame every this many steps, and one at the end
    int fps = 30;
    int width = 512, height = 512;  // of the frames and the video
    // How the frames sample the grid's cells up to their pixels: linear
    // unless asked (--filter), cubic by default on a W x H grid.
    FrameFilter filter = FrameFilter::Linear;
    // A letterboxed frame (--fit contain with a --size of another
    // proportion): the grid's area in it; 0 when the grid fills the frame.
    int areaWidth = 0, areaHeight = 0;
    // Alpha was asked for (--alpha): a video whose format carries alpha gets it.
    bool alphaAsked = false;
    FrameWriting frames;  // format, look and names of the frames
    // The smoke carries colour: frames, video and sheet show it (the look's
    // colour is then not used).
    bool colour = false;
    // The density the pictures show as full white or fully opaque (1: the
    // density as it is).
    Exposure exposure;
    long long frameCount = 0;
    bool wantsPictures = false;  // frames or video
    bool wantsMetrics = false;   // table or plot
    // What an OpenEXR frame says of its origin: the scene as it starts,
    // the solver's modes and the advection.
    Scene scene;
    SolverOptions modes;
    bool firstOrder = false;

    // Found by the checks.
    std::string ffmpeg;
    std::vector<std::string> staleFrames;  // names in the frames' folder of this run's frames, to replace
    std::vector<std::string> otherFrames;  // frame-like names there this run leaves alone
    bool createFolder = false;
    RunLock lock;  // of the frames' folder, when it exists already
};

// Frames a run of steps steps writes with a frame every `every` steps (1 or
// more), one at step 0 and one at the end; counted without a sign, since
// steps / every + 2 passes the largest long long when every is 1.
unsigned long long framesOfRun(long long steps, long long every);

// The plot a metrics table brings beside it when no plot is named
// (NAME-plot.png beside NAME.csv): only for a table that is or will be a
// plain file. A device, a pipe or a terminal (/dev/stdout, say) has no folder
// of the user's beside it, and a plot dropped into /dev or /proc would be no
// one's. Empty: no plot.
std::string plotBesideMetrics(const std::string& metricsPath);

}  // namespace nebrix
