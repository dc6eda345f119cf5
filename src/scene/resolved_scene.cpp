#include "nebrix/scene/resolved_scene.hpp"

#include "nebrix/scene/scene_pictures.hpp"

#include <filesystem>
#include <vector>

#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/file_digest.hpp"
#include "nebrix/io/path_names.hpp"
#include "nebrix/scene/solver_modes.hpp"

namespace nebrix {

namespace fs = std::filesystem;

namespace {

std::string notAFile(const std::string& what, const std::string& path) {
    return what + " needs pictures that are files; " + path + " is not one (a pipe or a device).";
}

std::optional<std::string> picture(const std::string& path, const std::string& folder, const std::string& what,
                                   std::string& written, std::string& hex) {
    // A pipe or a device was read once for the run and holds nothing more:
    // its digest would be of nothing, and its name cannot bring it back.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return notAFile(what, path);
    if (auto why = sha256OfFile(path, hex)) return why;
    written = pathFrom(folder, path);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> checkNameablePictures(const Scene& scene, const std::string& what) {
    std::error_code ec;
    std::vector<std::string> pictures = {scene.sourcePath, scene.targetPath};
    for (const TimedTarget& t : scene.laterTargets) pictures.push_back(t.picturePath);
    for (const std::string& path : pictures)
        if (!fs::is_regular_file(path, ec)) return notAFile(what, path);
    return std::nullopt;
}

std::optional<std::string> resolvedScene(const Scene& scene, const RunSettings& settings, const std::string& path,
                                         Scene& r, const std::string& what) {
    const std::string folder = folderOf(path);
    r = scene;
    r.steps = settings.steps;
    r.firstOrder = settings.firstOrder;
    r.threads.reset();  // the results never depend on it
    // A W x H grid's pictures are laid on it as they were in this run, even
    // should the default fit ever change.
    if (r.grid || r.fit) r.fit = pictureFitName(pictureFitOf(scene));
    nameModes(settings.options, r);
    // What the scene wrote in frames or seconds stays beside the steps only
    // while those are still the steps the run takes.
    if (scene.steps != r.steps) r.stepsWritten.clear();
    if (scene.arrive != r.arrive) r.arriveWritten.clear();
    // The files a run writes are named anew by whoever runs it again.
    r.outputs = SceneOutputs();
    if (auto why = picture(scene.sourcePath, folder, what, r.sourcePath, r.sourceSha256)) return why;
    if (auto why = picture(scene.targetPath, folder, what, r.targetPath, r.targetSha256)) return why;
    for (TimedTarget& t : r.laterTargets)
        if (auto why = picture(t.picturePath, folder, what, t.picturePath, t.sha256)) return why;
    return std::nullopt;
}

std::optional<std::string> checkPictureDigests(const Scene& scene) {
    auto check = [](const std::string& path, const std::string& expected) -> std::optional<std::string> {
        if (expected.empty()) return std::nullopt;
        std::string hex;
        if (auto why = sha256OfFile(path, hex)) return why;
        if (hex != expected)
            return "the picture " + path + " is not the one the scene names (its SHA-256 differs).";
        return std::nullopt;
    };
    if (auto why = check(scene.sourcePath, scene.sourceSha256)) return why;
    if (auto why = check(scene.targetPath, scene.targetSha256)) return why;
    for (const TimedTarget& t : scene.laterTargets)
        if (auto why = check(t.picturePath, t.sha256)) return why;
    return std::nullopt;
}

}  // namespace nebrix
