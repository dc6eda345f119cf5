#include "nebrix/cli/scene.hpp"

#include "nebrix/io/scene_file.hpp"

namespace nebrix::cli {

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
    if (configPath) {
        // The six numbers must all be in the file; the paths may come from
        // the command line.
        if (auto why = readSceneFile(*configPath, scene)) return why;
    }
    if (overrides.N) scene.N = *overrides.N;
    if (overrides.vf) scene.vf = *overrides.vf;
    if (overrides.vd) scene.vd = *overrides.vd;
    if (overrides.vg) scene.vg = *overrides.vg;
    if (overrides.sigma) scene.sigma = *overrides.sigma;
    if (overrides.dt) scene.dt = *overrides.dt;
    if (overrides.sourcePath) scene.sourcePath = *overrides.sourcePath;
    if (overrides.targetPath) scene.targetPath = *overrides.targetPath;
    if (scene.sourcePath.empty()) return std::string("no source image: give --source or a scene file with --config.");
    if (scene.targetPath.empty()) return std::string("no target image: give --target or a scene file with --config.");
    return std::nullopt;
}

}  // namespace nebrix::cli
