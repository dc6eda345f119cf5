/*
 * Builds the scene a run starts from in three layers: built-in defaults, then the scene file, then
 * the command line's overrides. The file's extension picks the reader, and relative paths from the
 * file are placed in its folder before the overrides come in, so that paths from the command line
 * stay as typed. Whether there is a source and a target is checked last, since either layer may
 * supply them.
 */
#include "nebrix/cli/scene.hpp"

#include <filesystem>

#include "nebrix/io/configuration_file.hpp"
#include "nebrix/io/scene_toml.hpp"
#include "options.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

namespace {

// The six numbers must all be in the file; the paths may come from the
// command line.
std::optional<std::string> readScene(const std::string& path, Scene& scene) {
    // Records which items the file really gave. Without it a missing number would go unnoticed,
    // because the scene already holds a default for it.
    ItemsRead items;
    if (auto why = loadConfiguration(path, scene, &items)) return why;
    for (SceneItem item : {SceneItem::N, SceneItem::vf, SceneItem::vd, SceneItem::vg, SceneItem::sigma,
                           SceneItem::dt})
        if (!items.has(item))
            return "the scene file " + path + " has no readable " + sceneItemName(item) + " (line " +
                   std::to_string(static_cast<int>(item) + 1) +
                   "); it must hold N, vf, vd, vg, sigma, dt, the source and the target path.";
    return std::nullopt;
}

// "img/a.png" named in "scenes/s.toml" becomes "scenes/img/a.png"; named in a bare "s.toml" it
// stays as it is, and so does an absolute path.
std::string besideScene(const std::string& configPath, const std::string& imagePath) {
    const fs::path image(imagePath);
    if (image.is_absolute()) return imagePath;
    const fs::path folder = fs::path(configPath).parent_path();
    return folder.empty() ? imagePath : (folder / image).string();
}

// Every path a TOML scene names, outputs included, is taken from its folder.
void placeTomlPaths(const std::string& configPath, Scene& scene) {
    // The source and the first target are not placed here: resolveScene does that for both kinds
    // of file, and doing it twice would put the folder in front twice.
    for (TimedTarget& t : scene.laterTargets) t.picturePath = besideScene(configPath, t.picturePath);
    SceneOutputs& o = scene.outputs;
    for (std::optional<std::string>* p : {&o.framesFolder, &o.videoPath, &o.metricsPath, &o.plotPath, &o.sheetPath,
                                          &o.dumpPath, &o.savedScenePath})
        if (*p) **p = besideScene(configPath, **p);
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
        if (auto why = toml ? loadSceneToml(*configPath, scene) : readScene(*configPath, scene)) return why;
        if (toml) placeTomlPaths(*configPath, scene);
        // An empty path has to stay empty: joined to the folder it would become the folder's name,
        // and the check for a missing image at the end would pass.
        if (!scene.sourcePath.empty()) scene.sourcePath = besideScene(*configPath, scene.sourcePath);
        if (!scene.targetPath.empty()) scene.targetPath = besideScene(*configPath, scene.targetPath);
    }
    // A number on the command line holds for the whole run, replacing any
    // keyframes; a target there is the only one.
    if (overrides.N) scene.N = *overrides.N;
    if (overrides.vf) {
        scene.vf = *overrides.vf;
        scene.vfKeys.clear();
    }
    if (overrides.vd) {
        scene.vd = *overrides.vd;
        scene.vdKeys.clear();
    }
    if (overrides.vg) {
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
        // The hash belongs to the picture the scene file named, not to the one that now replaces
        // it.
        scene.sourceSha256.clear();
    }
    if (overrides.targetPath) {
        scene.targetPath = *overrides.targetPath;
        scene.targetSha256.clear();
        scene.laterTargets.clear();
    }
    if (scene.sourcePath.empty()) return std::string("no source image: give --source or a scene file with --config.");
    if (scene.targetPath.empty()) return std::string("no target image: give --target or a scene file with --config.");
    return std::nullopt;
}

}  // namespace nebrix::cli
