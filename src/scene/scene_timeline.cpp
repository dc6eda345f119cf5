#include "nebrix/scene/scene_timeline.hpp"

namespace nebrix {

SceneTimeline::SceneTimeline(const Scene& scene, const RawImage& firstTarget, std::vector<RawImage>&& laterTargets)
    : scene_(scene) {
    if (scene.laterTargets.empty()) return;
    targets_.push_back({firstTarget, 0, 0});
    for (std::size_t k = 0; k < laterTargets.size() && k < scene.laterTargets.size(); ++k) {
        const TimedTarget& t = scene.laterTargets[k];
        targets_.push_back({std::move(laterTargets[k]), t.step, t.blend});
    }
}

StepInForce SceneTimeline::inForce(long long done) const {
    StepInForce now;
    const Scene& s = scene_;
    if (!s.vfKeys.empty() || !s.vdKeys.empty() || !s.vgKeys.empty() || !s.dtKeys.empty()) {
        auto at = [&](const Keyframes& keys, double constant) { return keys.empty() ? constant : valueAt(keys, done); };
        now.parameters = StepInForce::Parameters{at(s.vfKeys, s.vf), at(s.vdKeys, s.vd), at(s.vgKeys, s.vg),
                                                 at(s.dtKeys, s.dt)};
    }
    // The sharp gathering ramps in again from the step a new target starts
    // to take over (its blend's first step); told the steps since then every
    // step, not only at the switch, so the ramp does not depend on the run
    // having gone through that step. A scene without later targets never
    // sets it.
    for (std::size_t k = targets_.size(); k-- > 1;)
        if (done >= targets_[k].step) {
            now.rampStep = done - targets_[k].step;
            break;
        }
    // Target k blends in from target k - 1 over its blend steps, then holds;
    // the windows do not overlap, so at most one of them is open.
    for (std::size_t k = 1; k < targets_.size(); ++k) {
        const RunTarget& t = targets_[k];
        if (done == t.step + t.blend) {
            now.target = k;
            break;
        }
        if (done >= t.step && done < t.step + t.blend) {
            now.target = k;
            now.blendWeight = static_cast<double>(done - t.step) / static_cast<double>(t.blend);
            break;
        }
    }
    return now;
}

void SceneTimeline::beforeStep(long long done, SmokeSolver& solver) const {
    const StepInForce now = inForce(done);
    if (now.parameters) {
        const auto& p = *now.parameters;
        solver.setParameters(p.vf, p.vd, p.vg, p.dt);
    }
    if (now.rampStep) solver.setGatheringRampStep(*now.rampStep);
    if (now.target) {
        if (now.blendWeight)
            solver.setTargetBlend(targets_[*now.target - 1].picture, targets_[*now.target].picture, *now.blendWeight);
        else
            solver.setTarget(targets_[*now.target].picture);
    }
}

}  // namespace nebrix
