#include "scene_timeline.hpp"

namespace nebrix::cli {

SceneTimeline::SceneTimeline(const Scene& scene, const RawImage& firstTarget, std::vector<RawImage>&& laterTargets)
    : scene_(scene) {
    if (scene.laterTargets.empty()) return;
    pictures_.push_back(firstTarget);
    for (RawImage& picture : laterTargets) pictures_.push_back(std::move(picture));
}

void SceneTimeline::beforeStep(long long done, SmokeSolver& solver) const {
    const Scene& s = scene_;
    if (!s.vfKeys.empty() || !s.vdKeys.empty() || !s.vgKeys.empty() || !s.dtKeys.empty()) {
        auto at = [&](const Keyframes& keys, double constant) { return keys.empty() ? constant : valueAt(keys, done); };
        solver.setParameters(at(s.vfKeys, s.vf), at(s.vdKeys, s.vd), at(s.vgKeys, s.vg), at(s.dtKeys, s.dt));
    }
    // The sharp gathering ramps in again from the step a new target starts
    // to take over (its blend's first step); told the steps since then every
    // step, not only at the switch, so the ramp does not depend on the run
    // having gone through that step. A scene without later targets never
    // sets it.
    for (auto t = s.laterTargets.rbegin(); t != s.laterTargets.rend(); ++t)
        if (done >= t->step) {
            solver.setGatheringRampStep(done - t->step);
            break;
        }
    // Target k + 1 blends in from target k over its blend steps, then holds;
    // the windows do not overlap, so at most one of them is open.
    for (std::size_t k = 0; k < s.laterTargets.size() && k + 1 < pictures_.size(); ++k) {
        const TimedTarget& t = s.laterTargets[k];
        if (done == t.step + t.blend) {
            solver.setTarget(pictures_[k + 1]);
            return;
        }
        if (done >= t.step && done < t.step + t.blend) {
            const double weight = static_cast<double>(done - t.step) / static_cast<double>(t.blend);
            solver.setTargetBlend(pictures_[k], pictures_[k + 1], weight);
            return;
        }
    }
}

}  // namespace nebrix::cli
