#pragma once
// The scene of a run: the renderer's defaults, then a scene file (.cfg, the
// dialog's format), then the command line, each later source overriding the
// earlier.
#include <cstdint>
#include <optional>
#include <string>

#include "nebrix/core/scene.hpp"

namespace nebrix::cli {

// The renderer's own starting values: N = 64, vf = 1, vd = 0.5, vg = 0,
// sigma = 1.5, dt = 0.001, no images.
Scene defaultScene();

// What the command line said; an empty optional was not given.
struct SceneOverrides {
    std::optional<std::int32_t> N;
    std::optional<double> vf, vd, vg, sigma, dt;
    std::optional<std::string> sourcePath, targetPath;
};

// Builds the scene into scene. A scene file must hold the six numbers; its
// image paths, when relative, are taken relative to the folder the file is in.
// Both image paths must be known in the end. Returns why it failed, or nothing.
std::optional<std::string> resolveScene(const std::optional<std::string>& configPath,
                                        const SceneOverrides& overrides, Scene& scene);

}  // namespace nebrix::cli
