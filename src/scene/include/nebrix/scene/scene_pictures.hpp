#pragma once
// The pictures of a scene, read for the solver: the source, the first
// target and the targets that take over later.
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nebrix/core/colour_image.hpp"
#include "nebrix/core/raw_image.hpp"
#include "nebrix/core/scene.hpp"
#include "nebrix/io/picture_fit.hpp"

namespace nebrix {

struct ScenePictures {
    RawImage source;
    RawImage target;
    // The later targets' pictures, each distinct picture once, and for each
    // of scene.laterTargets the index of its picture there.
    std::vector<RawImage> laterTargets;
    std::vector<std::size_t> laterTargetPicture;
    // With the colour mode on (the scene's colors other than "off"): each
    // picture's colours, beside the pictures above, which then hold each
    // picture's coverage (its alpha, or its grey level where it has none).
    std::optional<ColourImage> sourceColour, targetColour;
    std::vector<ColourImage> laterTargetColours;  // as laterTargets
    std::vector<std::string> notes;  // how each picture was read, for the user
};

// The later targets' pictures stay in memory for the whole run, as doubles;
// together they may take as much as the solver itself, or this much when
// that is more. A scene asking for more is refused before it is read
// further, so that its size cannot make the set-up run for minutes.
inline constexpr std::int64_t kMinTargetPictureBudget = std::int64_t{1} << 30;
std::int64_t targetPictureBudget(const Scene& scene);

// How the scene's pictures are laid on its grid: as it says, else contain on
// a W x H grid and stretch on N x N (what every stored scene was made with).
PictureFit pictureFitOf(const Scene& scene);

// Reads the scene's pictures (raw files or pictures) and checks that each
// holds the N*N (W*H) entries the solver needs. A file named again (or linked) is
// read once, and equal pictures are kept once. Notes are left out when
// quiet. A stop request (stop, set by a signal handler) ends the reading
// between pictures. Returns why it failed, or nothing.
std::optional<std::string> loadScenePictures(const Scene& scene, bool quiet, ScenePictures& pictures,
                                             const volatile std::sig_atomic_t* stop = nullptr);

}  // namespace nebrix
