#pragma once
// Where a scene file may send the run's outputs. Running a scene someone else
// wrote must not be able to replace the user's files: an output the scene
// names (and the command line does not) has to lie, with every link
// followed, inside the scene file's folder or the --out folder the command
// line gave. The command line itself may name any path.
#include <optional>
#include <string>

#include "nebrix/cli/command_line.hpp"

namespace nebrix::cli {

// request: the command line over the scene's options (withSceneOptions);
// plotPath: the plot the run will write, which a scene's metrics may have
// brought along. Returns why the run cannot start, naming the scene's key,
// or nothing.
std::optional<std::string> checkSceneOutputsConfined(const RenderRequest& request, const std::string& plotPath);

}  // namespace nebrix::cli
