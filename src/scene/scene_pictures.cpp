#include "nebrix/scene/scene_pictures.hpp"

#include "nebrix/core/limits.hpp"
#include "nebrix/io/picture_import.hpp"

namespace nebrix {

std::optional<std::string> loadScenePictures(const Scene& scene, bool quiet, ScenePictures& images) {
    const struct {
        const char* role;
        const std::string& path;
        RawImage& image;
    } roles[] = {{"source", scene.sourcePath, images.source}, {"target", scene.targetPath, images.target}};
    for (const auto& i : roles) {
        std::string description;
        if (auto why = loadSolverImage(i.role, i.path, scene.N, i.image, description)) return why;
        if (auto why = checkImageLength(i.role, i.image, scene.N))
            return *why + " File: " + i.path +
                   " (not a PNG, PGM/PPM or JPEG picture, so it is read as a raw file).";
        if (!quiet && description.rfind("raw", 0) != 0)
            images.notes.push_back(std::string(i.role) + " " + i.path + ": " + description);
    }
    images.laterTargets.assign(scene.laterTargets.size(), RawImage());
    for (std::size_t k = 0; k < scene.laterTargets.size(); ++k) {
        const std::string& path = scene.laterTargets[k].picturePath;
        RawImage& image = images.laterTargets[k];
        std::string description;
        if (auto why = loadSolverImage("target", path, scene.N, image, description)) return why;
        if (auto why = checkImageLength("target", image, scene.N))
            return *why + " File: " + path + " (not a PNG, PGM/PPM or JPEG picture, so it is read as a raw file).";
        if (!quiet && description.rfind("raw", 0) != 0) images.notes.push_back("target " + path + ": " + description);
    }
    return std::nullopt;
}

}  // namespace nebrix
