#pragma once
// A scene file read for a run (the renderer, the Python module): the .cfg
// format of configuration_file.hpp, but strict where the dialog is lenient.
#include <optional>
#include <string>

#include "nebrix/core/scene.hpp"

namespace nebrix {

// Reads path into scene. All six numbers must be readable; the image paths
// may be missing (""). An image path that is relative is taken from the
// folder the scene file is in, not from the working folder. On failure scene
// is left as it was. Returns why it failed, or nothing.
std::optional<std::string> readSceneFile(const std::string& path, Scene& scene);

// imagePath as seen from the scene file at scenePath: unchanged when
// absolute, else taken from the scene file's folder.
std::string besideScene(const std::string& scenePath, const std::string& imagePath);

}  // namespace nebrix
