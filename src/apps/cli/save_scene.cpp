/*
 * Turns a render request and its scene into one scene that holds both, and writes it as TOML when
 * --save-scene asks for it. The path check only looks at whether the file can go there; the scene
 * is built separately, for a given target path, and saving is that build followed by the write.
 * Options at their neutral value are mostly left unset rather than written out.
 */
#include "save_scene.hpp"

#include <filesystem>

#include "nebrix/core/version.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/scene_toml.hpp"
#include "nebrix/outputs/frame_size.hpp"
#include "nebrix/scene/resolved_scene.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

std::optional<std::string> checkResolvedScenePath(const RenderRequest& request, const Scene& scene) {
    if (request.saveScenePath.empty()) return std::nullopt;
    if (auto why = checkNameablePictures(scene, "--save-scene")) return why;
    std::error_code ec;
    // Compares the files, not the spelling of their paths, so a link to the scene file is caught
    // too. A comparison that fails, as when neither file can be found, counts as different.
    if (request.configPath && fs::equivalent(*request.configPath, request.saveScenePath, ec) && !ec)
        return "--save-scene " + request.saveScenePath + " is the scene file the run reads; choose another name.";
    if (fs::is_directory(request.saveScenePath, ec))
        return "--save-scene " + request.saveScenePath + " is a folder, not a file.";
    if (auto why = checkWritable(request.saveScenePath)) return "--save-scene: " + *why + ".";
    return std::nullopt;
}

std::optional<std::string> resolvedScene(const RenderRequest& request, const Scene& scene, const std::string& path,
                                         Scene& r) {
    if (auto why = nebrix::resolvedScene(scene, runSettings(request), path, r)) return why;
    // The times the command line gave in frames or seconds, beside the steps
    // they meant.
    if (request.stepsTime) r.stepsWritten = request.stepsTime->text;
    // Comes after stepsTime on purpose: when both are set, the frame count is the text that stays.
    if (request.frameCount) r.stepsWritten = "--frames " + std::to_string(*request.frameCount);
    if (request.arriveTime) r.arriveWritten = request.arriveTime->text;
    // Only the options that shape what a run computes and draws.
    r.outputs.every = request.every;
    r.outputs.size = request.size;
    if (request.grid) {
        // The size the frames have, which follows the grid when none was given.
        int width = 0, height = 0;
        // An empty result means that width and height are filled in: 512 and 256 become "512x256".
        // On an error the size stays as requested.
        if (!gridFrameSize(request.size, request.sizeGiven, *request.grid, width, height, request.letterbox))
            r.outputs.size = std::to_string(width) + "x" + std::to_string(height);
    }
    if (!request.filter.empty()) r.outputs.filter = request.filter;
    r.outputs.fps = request.fps;
    // The frames' format, look and names, as given: a plain run's scene
    // stays as it was.
    const FrameOptions& f = request.frames;
    // An empty text means that the option was not given, so the field is left unset.
    auto given = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional<std::string>(text); };
    r.outputs.format = given(f.format);
    if (f.alpha) r.outputs.alpha = true;
    r.outputs.colour = given(f.colour);
    r.outputs.namePattern = given(f.namePattern);
    // Zero counts as not given, so a start number of 0 leaves the field unset.
    if (f.startNumber != 0) r.outputs.startNumber = f.startNumber;
    r.outputs.exrType = given(f.exrType);
    r.outputs.exrCompression = given(f.exrCompression);
    r.outputs.exposure = given(request.exposure);
    return std::nullopt;
}

std::optional<std::string> saveResolvedScene(const RenderRequest& request, const Scene& scene) {
    if (request.saveScenePath.empty()) return std::nullopt;
    Scene resolved;
    if (auto why = resolvedScene(request, scene, request.saveScenePath, resolved)) return why;
    return saveSceneToml(request.saveScenePath, resolved, std::string("nebrix-render ") + kVersion);
}

}  // namespace nebrix::cli
