#pragma once
// The run's files against the file system, before the first step.
#include <optional>
#include <string>

#include "nebrix/cli/command_line.hpp"
#include "plan.hpp"

namespace nebrix::cli {

// No output is a folder, overwrites an input (the pictures, the scene file),
// names the same file as another output or bears a frame's name in the
// frames' folder; each output's folder takes a new file; the frames' folder
// is a folder that can be written or created, and holds no frames named as
// this run names them (plan.frames) unless --overwrite. A video needs ffmpeg.
// Fills plan.ffmpeg, plan.staleFrames and plan.createFolder. Returns why the
// run cannot start, or nothing.
std::optional<std::string> checkOutputFiles(const RenderRequest& request, Plan& plan);

}  // namespace nebrix::cli
