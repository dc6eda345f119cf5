#include "nebrix/scene/scene_source.hpp"

#include "nebrix/core/grid_text.hpp"
#include "nebrix/io/path_names.hpp"
#include "nebrix/io/picture_fit.hpp"
#include "nebrix/io/scene_file.hpp"
#include "nebrix/io/scene_toml.hpp"
#include "nebrix/solver/solver_options.hpp"

namespace nebrix {

namespace {

// Every path a TOML scene names, outputs included, is taken from its folder.
void placeTomlPaths(const std::string& configPath, Scene& scene) {
    if (!scene.sourcePath.empty()) scene.sourcePath = besideScene(configPath, scene.sourcePath);
    if (!scene.targetPath.empty()) scene.targetPath = besideScene(configPath, scene.targetPath);
    for (TimedTarget& t : scene.laterTargets) t.picturePath = besideScene(configPath, t.picturePath);
    SceneOutputs& o = scene.outputs;
    for (std::optional<std::string>* p : {&o.framesFolder, &o.videoPath, &o.metricsPath, &o.plotPath, &o.sheetPath,
                                          &o.dumpPath, &o.savedScenePath})
        if (*p) **p = besideScene(configPath, **p);
}

// A later target's arrival is a step the solver's saved state can hold, and
// due no later than the next target takes over: the switch restarts the plan
// for the next target, so a later arrival would never be kept.
std::optional<std::string> checkLaterArrivals(const Scene& scene) {
    const auto& targets = scene.laterTargets;
    for (std::size_t k = 0; k < targets.size(); ++k) {
        if (!targets[k].arrive) continue;
        const std::string name = "targets[" + std::to_string(k + 2) + "].arrive";
        const std::int64_t due = *targets[k].arrive;
        if (due > kLatestArrival)
            return name + " must be at most " + std::to_string(kLatestArrival) + " (got " + std::to_string(due) + ").";
        if (k + 1 < targets.size() && due > targets[k + 1].step)
            return name + " (" + std::to_string(due) + ") comes after targets[" + std::to_string(k + 3) +
                   "] takes over at step " + std::to_string(targets[k + 1].step) + "; each target must be due by then.";
    }
    return std::nullopt;
}

}  // namespace

bool isTomlScene(const std::string& configPath) { return extensionOf(configPath) == ".toml"; }

Scene defaultScene() {
    Scene scene;
    scene.N = 64;
    scene.vf = 1.0;
    scene.vd = 0.5;
    scene.vg = 0.0;
    scene.sigma = 1.5;
    scene.dt = 0.001;
    return scene;
}

std::optional<std::string> resolveScene(const std::optional<std::string>& configPath,
                                        const SceneOverrides& overrides, Scene& scene) {
    scene = defaultScene();
    const bool toml = configPath && isTomlScene(*configPath);
    if (configPath) {
        // A .cfg file must hold all six numbers; its paths may come from
        // the command line.
        if (toml) {
            if (auto why = loadSceneToml(*configPath, scene, overrides.steps, SceneClock{overrides.every, overrides.fps})) return why;
            placeTomlPaths(*configPath, scene);
        } else if (auto why = readSceneFile(*configPath, scene)) {
            return why;
        } else {
            scene.vgGiven = true;  // one of the six numbers a .cfg file holds
        }
    }
    // A number on the command line holds for the whole run, replacing any
    // keyframes; a target there is the only one.
    // N and a grid are two ways to say one thing: given together, which one
    // was meant is not known.
    if (overrides.N && overrides.grid)
        return std::string("--N and --grid cannot both be given: --grid WxH sets any grid, --N N a square one.");
    if (overrides.N) {
        scene.N = *overrides.N;
        scene.grid.reset();
    }
    if (overrides.grid) {
        if (auto why = checkGridSides(*overrides.grid)) return *why + ".";
        scene.grid = *overrides.grid;
    }
    if (overrides.fit) {
        if (!parsePictureFit(*overrides.fit))
            return "the fit must be contain, cover or stretch (got \"" + *overrides.fit + "\").";
        scene.fit = *overrides.fit;
    }
    if (overrides.vf) {
        scene.vf = *overrides.vf;
        scene.vfKeys.clear();
    }
    if (overrides.vd) {
        scene.vd = *overrides.vd;
        scene.vdKeys.clear();
    }
    if (overrides.vg) {
        scene.vgGiven = true;
        scene.vg = *overrides.vg;
        scene.vgKeys.clear();
    }
    if (overrides.sigma) scene.sigma = *overrides.sigma;
    if (overrides.dt) {
        scene.dt = *overrides.dt;
        scene.dtKeys.clear();
    }
    if (overrides.sourcePath) {
        scene.sourcePath = *overrides.sourcePath;
        scene.sourceSha256.clear();
    }
    if (overrides.targetPath) {
        scene.targetPath = *overrides.targetPath;
        scene.targetSha256.clear();
        scene.laterTargets.clear();
    }
    if (auto why = checkLaterArrivals(scene)) return why;
    if (scene.sourcePath.empty()) return std::string("no source image: give --source or a scene file with --config.");
    if (scene.targetPath.empty()) return std::string("no target image: give --target or a scene file with --config.");
    return std::nullopt;
}

}  // namespace nebrix
