#pragma once
// The resolved scene of a run (--save-scene): every value in force, the
// pictures with their SHA-256 and the program's version, so that
// `--config` on it runs the same again, to the bit.
#include <optional>
#include <string>

#include "nebrix/cli/command_line.hpp"
#include "nebrix/core/scene.hpp"

namespace nebrix::cli {

// Whether the resolved scene can go where the request asks: not over the
// scene file the run reads, not into a folder that is missing or read-only,
// and only for pictures that are files (a pipe cannot be named again).
std::optional<std::string> checkResolvedScenePath(const RenderRequest& request, const Scene& scene);

// The scene as it will run, its paths relative to the folder of path.
// Returns why a picture could not be hashed, or nothing.
std::optional<std::string> resolvedScene(const RenderRequest& request, const Scene& scene, const std::string& path,
                                         Scene& resolved);

// Writes the resolved scene to request.saveScenePath, when one is asked for.
std::optional<std::string> saveResolvedScene(const RenderRequest& request, const Scene& scene);

// Checks that the scene's pictures are those its SHA-256 values name, where
// it names any (a resolved scene does).
std::optional<std::string> checkPictureDigests(const Scene& scene);

}  // namespace nebrix::cli
