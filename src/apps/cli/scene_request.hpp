#pragma once
// A scene file's run and output options ([render], steps, first_order,
// threads, the solver's modes) under the command line's: an option the
// command line gave wins.
#include "nebrix/cli/command_line.hpp"
#include "nebrix/core/scene.hpp"

namespace nebrix::cli {

RenderRequest withSceneOptions(const RenderRequest& request, const Scene& scene);

}  // namespace nebrix::cli
