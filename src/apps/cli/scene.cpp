#include "nebrix/cli/scene.hpp"

#include <filesystem>

#include <sstream>

#include "nebrix/io/configuration_file.hpp"
#include "nebrix/io/input_file.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

namespace {

// Eight short lines; far more than that is not a scene file.
constexpr std::size_t kMaxSceneFileBytes = std::size_t{1} << 20;

// The six numbers must all be in the file; the paths may come from the
// command line.
std::optional<std::string> readScene(const std::string& path, Scene& scene) {
    // Read once and bounded: it may be a pipe, or an endless device.
    InputFile in;
    if (auto why = in.open(path)) return "cannot open the scene file '" + path + "': " + *why + ".";
    std::string text;
    if (auto why = in.readMore(text, kMaxSceneFileBytes + 1))
        return "cannot read the scene file '" + path + "': " + *why + ".";
    if (text.size() > kMaxSceneFileBytes)
        return "the scene file " + path + " is longer than " + std::to_string(kMaxSceneFileBytes) +
               " bytes; it must hold N, vf, vd, vg, sigma, dt, the source and the target path.";
    std::istringstream stream(text);
    const ItemsRead items = readConfiguration(stream, scene);
    for (SceneItem item : {SceneItem::N, SceneItem::vf, SceneItem::vd, SceneItem::vg, SceneItem::sigma,
                           SceneItem::dt})
        if (!items.has(item))
            return "the scene file " + path + " has no readable " + sceneItemName(item) + " (line " +
                   std::to_string(static_cast<int>(item) + 1) +
                   "); it must hold N, vf, vd, vg, sigma, dt, the source and the target path.";
    return std::nullopt;
}

std::string besideScene(const std::string& configPath, const std::string& imagePath) {
    const fs::path image(imagePath);
    if (image.is_absolute()) return imagePath;
    const fs::path folder = fs::path(configPath).parent_path();
    return folder.empty() ? imagePath : (folder / image).string();
}

}  // namespace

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
        if (auto why = readScene(*configPath, scene)) return why;
        if (!scene.sourcePath.empty()) scene.sourcePath = besideScene(*configPath, scene.sourcePath);
        if (!scene.targetPath.empty()) scene.targetPath = besideScene(*configPath, scene.targetPath);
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
