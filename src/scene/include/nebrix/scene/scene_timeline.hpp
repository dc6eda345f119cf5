#pragma once
// What a scene changes during the run: keyframed parameters, and targets
// that take over (with a cross-fade) at steps of their own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "nebrix/core/colour_image.hpp"
#include "nebrix/core/raw_image.hpp"
#include "nebrix/core/scene.hpp"
#include "nebrix/solver/smoke_solver.hpp"

namespace nebrix {

// One target of a run: its picture and when and how it takes over. The
// first target holds from step 0. What a target asks of the run beyond its
// picture belongs here, read by SceneTimeline::inForce.
struct RunTarget {
    // Shared between targets that show the same picture.
    std::shared_ptr<const RawImage> picture;
    std::int64_t step = 0;   // steps done when it takes over (or its blend starts)
    std::int64_t blend = 0;  // steps of the cross-fade from the target before it
    // Flow-driven mode: the step by which it must be formed; unset, it is
    // due when the next target takes over (or at the run's end).
    std::optional<std::int64_t> arrive;
    // With the colour mode: the picture's colours (shared as the picture
    // is); none gives white.
    std::shared_ptr<const ColourImage> colour;
};

// What holds for one step, as the timeline sets it on the solver; an empty
// member leaves the solver's as it is.
struct StepInForce {
    struct Parameters {
        double vf, vd, vg, dt;
    };
    std::optional<Parameters> parameters;
    // Steps since the latest target began to take over, for the sharp
    // gathering's ramp.
    std::optional<long long> rampStep;
    // The target: targets()[target] alone, or blended with the one before it
    // at blendWeight (0: the one before alone).
    std::optional<std::size_t> target;
    std::optional<double> blendWeight;
    // Flow-driven mode: a target began to take over and must be formed this
    // many steps from now.
    std::optional<long long> arrivalIn;
};

class SceneTimeline {
public:
    // Keeps the pictures it needs: the first target and the later ones,
    // which it takes from the caller. A scene that does not move keeps none.
    SceneTimeline(const Scene& scene, const RawImage& firstTarget, std::vector<RawImage>&& laterTargets);
    // The same with each picture kept once: later target k shows
    // pictures[pictureOf[k]].
    SceneTimeline(const Scene& scene, const RawImage& firstTarget, std::vector<RawImage>&& pictures,
                  const std::vector<std::size_t>& pictureOf);

    // What holds for the step after `done` steps: each keyframed
    // parameter's value, the target when one takes over or is blending in,
    // and the steps since the last switch for the sharp gathering's ramp. A
    // scene that does not move holds nothing over the solver's own.
    StepInForce inForce(long long done) const;

    // Sets inForce(done) on the solver: the one place where a run tells the
    // solver what holds, before each of its steps.
    void beforeStep(long long done, SmokeSolver& solver) const;

    // From `done` steps on, the parameter holds value instead of its
    // keyframes (which: 'f' vf, 'd' vd, 'g' vg, 't' dt).
    void holdParameter(char which, double value);

    // A new target takes over from `done` steps on, blending in over blend
    // steps from the latest target that has begun (first: the run's first
    // target, for a scene that had no later ones). Targets the scene had
    // planned from `done` on are dropped; one still blending in stops
    // blending (it is whole from now until the new one takes over).
    void takeOver(long long done, RawImage picture, long long blend, const RawImage& first,
                  std::shared_ptr<const ColourImage> colour = nullptr,
                  std::shared_ptr<const ColourImage> firstColour = nullptr);

    // With the colour mode: the targets' colours, the first target's and
    // the later ones' as the pictures are (later target k shows
    // pictures[pictureOf[k]]).
    void setColours(const ColourImage& first, std::vector<ColourImage>&& pictures,
                    const std::vector<std::size_t>& pictureOf);

    const Scene& scene() const { return scene_; }
    // Every target, the first one first; empty for a scene without later targets.
    const std::vector<RunTarget>& targets() const { return targets_; }

private:
    Scene scene_;
    std::vector<RunTarget> targets_;
};

}  // namespace nebrix
