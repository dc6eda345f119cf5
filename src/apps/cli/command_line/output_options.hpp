#pragma once
// The command line's outputs group: the frames, their format, look and
// names, the video, the metrics, the plot, the contact sheet, the dump and
// the resolved scene; and the checks of their values, which come from the
// command line and the scene file together.
#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "nebrix/cli/requests.hpp"
#include "nebrix/outputs/outputs_plan.hpp"

namespace nebrix::cli {

// Declares the options straight into request's fields, which hold the defaults.
void declareOutputOptions(CLI::App& app, RenderRequest& request);

// Checks the output options of request (the command line over the scene
// file's) and settles from them what the run writes, in outputs: the
// frames' format and names, their size, the plot, the frame count. Reads
// and writes no file. Returns why they are refused, or nothing.
std::optional<std::string> checkOutputOptions(const RenderRequest& request, OutputsPlan& outputs);

}  // namespace nebrix::cli
