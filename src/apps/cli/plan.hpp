#pragma once
// Everything decided before the first step. Whatever can be checked is
// checked here, so bad input fails at once and nothing is written.
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "nebrix/cli/command_line.hpp"
#include "nebrix/cli/frame_format.hpp"
#include "nebrix/core/scene.hpp"
#include "run_lock.hpp"
#include "nebrix/scene/scene_pictures.hpp"

namespace nebrix::cli {

struct Plan {
    Scene scene;
    RenderRequest request;  // the command line over the scene file's options
    int width = 512, height = 512;
    std::string plotPath;
    std::string ffmpeg;
    std::vector<std::string> staleFrames;  // names in --out of this run's frames, to replace
    std::vector<std::string> otherFrames;  // frame-like names in --out this run leaves alone
    bool createFolder = false;
    RunLock lock;                          // of --out, when it exists already
    long long frameCount = 0;
    bool wantsPictures = false;  // frames or video
    bool wantsMetrics = false;   // table or plot
    FrameWriting frames;         // format, look and names of the --out frames
};

// Resolves the scene (filling plan.request), checks the parameters and the output options, reads the
// images and checks the output files, in that order. Returns why the run
// cannot start, or nothing.
// A stop request (stop, set by a signal handler) ends the reading of the
// pictures.
std::optional<std::string> makePlan(const RenderRequest& request, Plan& plan, ScenePictures& images,
                                    const volatile std::sig_atomic_t* stop = nullptr);

// The checks of the numbers and the output options alone, which read and
// write nothing: what a sweep asks of every run's request before any starts.
std::optional<std::string> checkRequestOptions(const RenderRequest& request, const Scene& scene);

}  // namespace nebrix::cli
