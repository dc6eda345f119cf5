#pragma once
// A scene file read for a run (the renderer, the Python module): the .cfg
// format of configuration_file.hpp, but strict where the dialog is lenient.
#include <optional>
#include <string>

#include "configuration_file.hpp"

namespace nebrix {

// Reads path into scene. All six numbers must be readable; the image paths
// may be missing (""). An image path that is relative is taken from the
// folder the scene file is in, not from the working folder. Returns why it
// failed, or nothing.
std::optional<std::string> readSceneFile(const std::string& path, Configuration& scene);

}  // namespace nebrix
