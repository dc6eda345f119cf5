#pragma once
// The source and target images of a run, read for the solver.
#include <optional>
#include <string>
#include <vector>

#include "nebrix/core/raw_image.hpp"
#include "nebrix/core/scene.hpp"

namespace nebrix::cli {

struct SolverImages {
    RawImage source;
    RawImage target;
    std::vector<RawImage> laterTargets;  // one per scene.laterTargets
    std::vector<std::string> notes;  // how each picture was read, for the user
};

// Reads the scene's images (source, target and any later targets) (raw files or pictures) and checks that each
// holds the N*N entries the solver needs. Notes are left out when quiet.
// Returns why it failed, or nothing.
std::optional<std::string> loadSolverImages(const Scene& scene, bool quiet, SolverImages& images);

}  // namespace nebrix::cli
