#include "nebrix/scene/scene_pictures.hpp"

#include "nebrix/core/limits.hpp"
#include "nebrix/io/picture_format.hpp"
#include "nebrix/io/picture_import.hpp"

namespace nebrix {

std::optional<std::string> loadScenePictures(const Scene& scene, bool quiet, ScenePictures& images) {
    auto load = [&](const char* role, const std::string& path, RawImage& image) -> std::optional<std::string> {
        std::string description;
        if (auto why = loadSolverImage(role, path, scene.N, image, description)) return why;
        const bool raw = description.rfind("raw", 0) == 0;
        if (auto why = checkImageLength(role, image, scene.N))
            return *why + " File: " + path + " (not a " + kReadPictureFormats +
                   " picture, so it is read as a raw file).";
        // A picture the user meant as one but that does not open like one
        // would otherwise run as noise without a word.
        if (quiet) return std::nullopt;
        if (raw)  // "raw, 4096 bytes"
            description = description.substr(5) + " read as raw levels (not a " + kReadPictureFormats + " picture)";
        images.notes.push_back(std::string(role) + " " + path + ": " + description);
        return std::nullopt;
    };
    if (auto why = load("source", scene.sourcePath, images.source)) return why;
    if (auto why = load("target", scene.targetPath, images.target)) return why;
    images.laterTargets.assign(scene.laterTargets.size(), RawImage());
    for (std::size_t k = 0; k < scene.laterTargets.size(); ++k)
        if (auto why = load("target", scene.laterTargets[k].picturePath, images.laterTargets[k])) return why;
    return std::nullopt;
}

}  // namespace nebrix
