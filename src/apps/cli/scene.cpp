#include "nebrix/cli/scene.hpp"

#include "nebrix/io/scene_file.hpp"

namespace nebrix::cli {

std::optional<std::string> resolveScene(const std::optional<std::string>& configPath,
                                        const SceneOverrides& overrides, Scene& scene) {
    if (configPath) {
        Configuration c;
        if (auto why = readSceneFile(*configPath, c)) return why;
        scene.N = c.N;
        scene.vf = c.vf;
        scene.vd = c.vd;
        scene.vg = c.vg;
        scene.sigma = c.sigma;
        scene.dt = c.dt;
        scene.sourcePath = c.sourcePath;
        scene.targetPath = c.targetPath;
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
