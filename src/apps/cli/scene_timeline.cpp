#include "scene_timeline.hpp"

namespace nebrix::cli {

namespace {

std::vector<std::size_t> eachItsOwn(std::size_t count) {
    std::vector<std::size_t> order(count);
    for (std::size_t k = 0; k < count; ++k) order[k] = k;
    return order;
}

}  // namespace

SceneTimeline::SceneTimeline(const Scene& scene, const RawImage& firstTarget, std::vector<RawImage>&& laterTargets)
    : SceneTimeline(scene, firstTarget, std::move(laterTargets), eachItsOwn(laterTargets.size())) {}

SceneTimeline::SceneTimeline(const Scene& scene, const RawImage& firstTarget, std::vector<RawImage>&& pictures,
                             const std::vector<std::size_t>& pictureOf)
    : scene_(scene) {
    if (scene.laterTargets.empty()) return;
    pictures_.push_back(firstTarget);
    for (RawImage& picture : pictures) pictures_.push_back(std::move(picture));
    pictureOf_.push_back(0);
    for (std::size_t k : pictureOf) pictureOf_.push_back(k + 1);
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
    for (std::size_t k = 0; k < s.laterTargets.size() && k + 1 < pictureOf_.size(); ++k) {
        const TimedTarget& t = s.laterTargets[k];
        if (done == t.step + t.blend) {
            solver.setTarget(picture(k + 1));
            return;
        }
        if (done >= t.step && done < t.step + t.blend) {
            const double weight = static_cast<double>(done - t.step) / static_cast<double>(t.blend);
            solver.setTargetBlend(picture(k), picture(k + 1), weight);
            return;
        }
    }
}

}  // namespace nebrix::cli
