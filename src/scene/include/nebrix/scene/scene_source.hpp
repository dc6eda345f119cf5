#pragma once
// The scene of a run: the renderer's defaults, then a scene file (a .toml
// scene file, or any other name: the dialog's .cfg format), then what the
// front end says (the renderer's command line, the Python module's keyword
// arguments), each later source overriding the earlier.
#include <cstdint>
#include <optional>
#include <string>

#include "nebrix/core/scene.hpp"

namespace nebrix {

// The renderer's own starting values: N = 64, vf = 1, vd = 0.5, vg = 0,
// sigma = 1.5, dt = 0.001, no images.
Scene defaultScene();

// What the front end said; an empty optional was not given.
struct SceneOverrides {
    std::optional<std::int32_t> N;
    // A W x H grid in place of the file's N or grid (not given with N), and
    // how pictures are laid on it ("contain", "cover" or "stretch").
    std::optional<GridSize> grid;
    std::optional<std::string> fit;
    std::optional<double> vf, vd, vg, sigma, dt;
    std::optional<std::string> sourcePath, targetPath;
    // --steps, which lifts a scene file's steps for the checks of its
    // keyframes and targets when it is larger.
    std::optional<std::int64_t> steps;
    // --every and --fps, over a TOML file's own, for its times in frames and
    // seconds.
    std::optional<std::int64_t> every, fps;
};

// Whether a scene file is read as TOML: by its name, ending in .toml (in any
// case); every other name is read as a .cfg file, as it always was.
bool isTomlScene(const std::string& configPath);

// Builds the scene into scene. A .cfg file must hold the six numbers; a TOML
// file may leave out what the defaults or the command line give. Relative
// paths in either are taken relative to the folder the file is in. A number
// given over the file replaces a parameter's keyframes; a target given over
// it replaces all the targets.
// Both image paths must be known in the end. Returns why it failed, or nothing.
std::optional<std::string> resolveScene(const std::optional<std::string>& configPath,
                                        const SceneOverrides& overrides, Scene& scene);

}  // namespace nebrix
