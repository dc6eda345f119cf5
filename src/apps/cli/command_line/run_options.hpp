#pragma once
// The command line's run group: the run's length, advection, threads,
// progress, checkpoints and resuming.
#include <CLI/CLI.hpp>

#include "nebrix/cli/requests.hpp"

namespace nebrix::cli {

// Declares the options straight into request's fields, which hold the defaults.
void declareRunOptions(CLI::App& app, RenderRequest& request);

}  // namespace nebrix::cli
