#pragma once
// The scene of a run: the six parameters and the two image paths, from the
// built-in defaults, then a scene file (.cfg, the dialog's format), then the
// command line, each later source overriding the earlier.
#include <cstdint>
#include <optional>
#include <string>

namespace nebrix::cli {

struct Scene {
    std::int32_t N = 64;
    double vf = 1.0;
    double vd = 0.5;
    double vg = 0.0;
    double sigma = 1.5;
    double dt = 0.001;
    std::string sourcePath;
    std::string targetPath;
};

// What the command line said; an empty optional was not given.
struct SceneOverrides {
    std::optional<std::int32_t> N;
    std::optional<double> vf, vd, vg, sigma, dt;
    std::optional<std::string> sourcePath, targetPath;
};

// Builds the scene. A scene file must hold the six numbers; its image paths,
// when relative, are taken relative to the folder the file is in. Both image
// paths must be known in the end. Returns why it failed, or nothing.
std::optional<std::string> resolveScene(const std::optional<std::string>& configPath,
                                        const SceneOverrides& overrides, Scene& scene);

}  // namespace nebrix::cli
