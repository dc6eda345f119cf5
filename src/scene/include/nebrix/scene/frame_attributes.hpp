#pragma once
// What an OpenEXR frame says of its origin, the same from every front end:
// the step, the scene's numbers, its pictures (as the frame's folder reaches
// them), the solver's modes and the version; and the settings a frame is
// written with unless its run chose others.
#include <cstdint>
#include <string>
#include <vector>

#include "nebrix/io/exr_file.hpp"
#include "nebrix/solver/solver_options.hpp"

namespace nebrix {

struct FrameOrigin {
    long long step = 0;
    std::int32_t N = 0;
    double vf = 0.0, vd = 0.0, vg = 0.0, sigma = 0.0, dt = 0.0;
    std::string source, target;  // as the frame's folder reaches them
    SolverOptions modes;
    bool firstOrder = false;
    // A W x H grid: N is its width and this its height; 0 for N x N.
    std::int32_t height = 0;
};

std::vector<ExrAttribute> frameAttributes(const FrameOrigin& origin);

// Half floats, ZIP, and the renderer's 30 frames per second.
inline constexpr int kDefaultFramesPerSecond = 30;
inline ExrSettings defaultExrSettings() {
    return ExrSettings{ExrPixelType::Half, ExrCompression::Zip, kDefaultFramesPerSecond};
}

}  // namespace nebrix
