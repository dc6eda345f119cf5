#pragma once
// What a scene changes during the run: keyframed parameters, and targets
// that take over (with a cross-fade) at steps of their own.
#include <cstddef>
#include <vector>

#include "nebrix/core/raw_image.hpp"
#include "nebrix/core/scene.hpp"
#include "nebrix/solver/smoke_solver.hpp"

namespace nebrix::cli {

class SceneTimeline {
public:
    // Keeps the pictures it needs: the first target and the later ones,
    // which it takes from the caller. A scene that does not move keeps none.
    SceneTimeline(const Scene& scene, const RawImage& firstTarget, std::vector<RawImage>&& laterTargets);
    // The same with each picture kept once: later target k is
    // pictures[pictureOf[k]].
    SceneTimeline(const Scene& scene, const RawImage& firstTarget, std::vector<RawImage>&& pictures,
                  const std::vector<std::size_t>& pictureOf);

    // Sets on the solver what holds for the step after `done` steps: each
    // keyframed parameter's value, the target when one takes over or is
    // blending in, and the steps since the last switch for the sharp
    // gathering's ramp. A scene that does not move changes nothing.
    void beforeStep(long long done, SmokeSolver& solver) const;

private:
    const RawImage& picture(std::size_t target) const { return pictures_[pictureOf_[target]]; }

    Scene scene_;
    std::vector<RawImage> pictures_;      // the first target, then each later picture once
    std::vector<std::size_t> pictureOf_;  // for every target, the first one first: its picture
};

}  // namespace nebrix::cli
