#include "resolved_scene.hpp"

#include <filesystem>
#include <vector>

#include "nebrix/core/version.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/file_digest.hpp"
#include "nebrix/io/scene_toml.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

namespace {

// The path relative to folder, both taken from the current folder; an
// absolute path where no relative one exists.
std::string relativeTo(const std::string& path, const fs::path& folder) {
    const fs::path whole = fs::absolute(path).lexically_normal();
    const fs::path relative = whole.lexically_relative(fs::absolute(folder).lexically_normal());
    return relative.empty() ? whole.string() : relative.string();
}

std::optional<std::string> picture(const std::string& path, const fs::path& folder, std::string& written,
                                   std::string& hex) {
    // A pipe or a device was read once for the run and holds nothing more:
    // its digest would be of nothing, and its name cannot bring it back.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return "--save-scene needs pictures that are files; " + path + " is not one (a pipe or a device).";
    if (auto why = sha256OfFile(path, hex)) return why;
    written = relativeTo(path, folder);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> checkResolvedScenePath(const RenderRequest& request, const Scene& scene) {
    if (request.saveScenePath.empty()) return std::nullopt;
    std::error_code ec;
    std::vector<std::string> pictures = {scene.sourcePath, scene.targetPath};
    for (const TimedTarget& t : scene.laterTargets) pictures.push_back(t.picturePath);
    for (const std::string& path : pictures)
        if (!fs::is_regular_file(path, ec))
            return "--save-scene needs pictures that are files; " + path + " is not one (a pipe or a device).";
    if (request.configPath && fs::equivalent(*request.configPath, request.saveScenePath, ec) && !ec)
        return "--save-scene " + request.saveScenePath + " is the scene file the run reads; choose another name.";
    if (fs::is_directory(request.saveScenePath, ec))
        return "--save-scene " + request.saveScenePath + " is a folder, not a file.";
    if (auto why = checkWritable(request.saveScenePath)) return "--save-scene: " + *why + ".";
    return std::nullopt;
}

std::optional<std::string> resolvedScene(const RenderRequest& request, const Scene& scene, const std::string& path,
                                         Scene& r) {
    const fs::path folder = folderOf(path);
    r = scene;
    r.steps = request.steps;
    r.firstOrder = request.firstOrder;
    r.threads.reset();  // the results never depend on it
    // The solver's modes as the run takes them; a literal run names none, so
    // its resolved scene reads as it did before there were modes.
    r.gathering.reset();
    r.gatheringReach.reset();
    r.gatheringRamp.reset();
    r.pressure.reset();
    r.limiter.reset();
    if (const SolverOptions options = sharpOptions(request); !options.literal()) {
        const bool sharp = options.gathering == GatheringMode::Sharp;
        r.gathering = sharp ? "sharp" : "literal";
        if (sharp) {
            r.gatheringReach = options.reach;
            r.gatheringRamp = options.gatheringRamp;
        }
        r.pressure = options.pressure == PressureMode::Converged ? "converged" : "literal";
        r.limiter = options.limiter == LimiterMode::Standard ? "standard" : "literal";
    }
    // Only the options that shape what a run computes and draws; the files it
    // writes are named anew by whoever runs it again.
    r.outputs = SceneOutputs();
    r.outputs.every = request.every;
    r.outputs.size = request.size;
    r.outputs.fps = request.fps;
    if (auto why = picture(scene.sourcePath, folder, r.sourcePath, r.sourceSha256)) return why;
    if (auto why = picture(scene.targetPath, folder, r.targetPath, r.targetSha256)) return why;
    for (TimedTarget& t : r.laterTargets)
        if (auto why = picture(t.picturePath, folder, t.picturePath, t.sha256)) return why;
    return std::nullopt;
}

std::optional<std::string> saveResolvedScene(const RenderRequest& request, const Scene& scene) {
    if (request.saveScenePath.empty()) return std::nullopt;
    Scene resolved;
    if (auto why = resolvedScene(request, scene, request.saveScenePath, resolved)) return why;
    return saveSceneToml(request.saveScenePath, resolved, std::string("nebrix-render ") + kVersion);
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

}  // namespace nebrix::cli
