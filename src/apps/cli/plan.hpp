#pragma once
// Everything decided before the first step. Whatever can be checked is
// checked here, so bad input fails at once and nothing is written.
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "nebrix/cli/command_line.hpp"
#include "nebrix/core/scene.hpp"
#include "nebrix/outputs/outputs_plan.hpp"
#include "nebrix/scene/scene_pictures.hpp"

namespace nebrix::cli {

struct Plan {
    Scene scene;
    RenderRequest request;  // the command line over the scene file's options
    // What the run writes as it goes (the outputs library), from the
    // request's output options and the checks of its files.
    OutputsPlan outputs;
};

// The scene the command line and its scene file give, and the request with
// the scene file's options under the command line's and its times in steps.
// An arrival without a gathering weight takes the flow-driven mode's; note
// says so.
std::optional<std::string> resolveRequest(const RenderRequest& given, Scene& scene, RenderRequest& request,
                                          std::optional<std::string>* note = nullptr);

// Resolves the scene (filling plan.request), checks the parameters and the output options, reads the
// images and checks the output files, in that order. Returns why the run
// cannot start, or nothing.
// A stop request (stop, set by a signal handler) ends the reading of the
// pictures.
std::optional<std::string> makePlan(const RenderRequest& request, Plan& plan, ScenePictures& images,
                                    const volatile std::sig_atomic_t* stop = nullptr);

// The run's files against the file system (output_checks.hpp), by the
// options that name them.
std::optional<std::string> checkOutputFiles(const RenderRequest& request, Plan& plan);

// The checks of the numbers and the output options alone, which read and
// write nothing: what a sweep asks of every run's request before any starts.
std::optional<std::string> checkRequestOptions(const RenderRequest& request, const Scene& scene);

}  // namespace nebrix::cli
