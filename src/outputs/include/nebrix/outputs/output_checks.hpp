#pragma once
// A run's files against the file system, before the first step: the same
// checks for every front end, so that no output ever replaces an input or
// another output.
#include <optional>
#include <string>
#include <vector>

#include "nebrix/outputs/outputs_plan.hpp"

namespace nebrix {

// A file by what it is to the user: an option that names an output
// ("--video"), or what an input is ("the source picture").
struct NamedFile {
    std::string what;
    std::string path;  // empty: not given
};

// No output is a folder, overwrites an input, names the same file as another
// output or bears a frame's name in the frames' folder; each output's folder
// takes a new file; the frames' folder (plan.framesFolder, "--out" in
// messages) is a folder that can be written or created, and holds no frames
// named as this run names them (plan.frames) unless overwrite (or resume: a
// resumed run's frames are its own). A video needs ffmpeg. outputs are the
// files besides the frames, in the order messages name them. Fills
// plan.ffmpeg, plan.staleFrames, plan.otherFrames, plan.createFolder and
// takes plan.lock of an existing frames' folder. Returns why the run cannot
// start, or nothing.
std::optional<std::string> checkOutputFiles(const std::vector<NamedFile>& outputs,
                                            const std::vector<NamedFile>& inputs, bool overwrite, bool resume,
                                            OutputsPlan& plan);

}  // namespace nebrix
