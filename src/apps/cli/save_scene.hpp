#pragma once
// The renderer's resolved scene (--save-scene, the --out folder's
// scene.toml): the scene library's resolved scene with the options that
// shape what a run draws, so that `--config` on it runs the same again, to
// the bit.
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

}  // namespace nebrix::cli
