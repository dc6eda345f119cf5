#pragma once
// The pictures of a scene, read for the solver: the source, the first
// target and the targets that take over later.
#include <optional>
#include <string>
#include <vector>

#include "nebrix/core/raw_image.hpp"
#include "nebrix/core/scene.hpp"

namespace nebrix {

struct ScenePictures {
    RawImage source;
    RawImage target;
    std::vector<RawImage> laterTargets;  // one per scene.laterTargets
    std::vector<std::string> notes;      // how each picture was read, for the user
};

// Reads the scene's pictures (raw files or pictures) and checks that each
// holds the N*N entries the solver needs. Notes are left out when quiet.
// Returns why it failed, or nothing.
std::optional<std::string> loadScenePictures(const Scene& scene, bool quiet, ScenePictures& pictures);

}  // namespace nebrix
