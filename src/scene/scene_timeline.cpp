#include "nebrix/scene/scene_timeline.hpp"

#include <algorithm>

namespace nebrix {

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
    targets_.push_back({std::make_shared<const RawImage>(firstTarget), 0, 0, scene.arrive});
    std::vector<std::shared_ptr<const RawImage>> shared;
    for (RawImage& picture : pictures) shared.push_back(std::make_shared<const RawImage>(std::move(picture)));
    for (std::size_t k = 0; k < pictureOf.size() && k < scene.laterTargets.size(); ++k) {
        if (pictureOf[k] >= shared.size()) break;
        const TimedTarget& t = scene.laterTargets[k];
        targets_.push_back({shared[pictureOf[k]], t.step, t.blend, t.arrive});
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
    // A later target's arrival is set on its first step; the steps after
    // it are the solver's own to count (and a checkpoint's to keep).
    for (std::size_t k = 1; k < targets_.size(); ++k)
        if (done == targets_[k].step) {
            std::int64_t due = targets_[k].arrive.value_or(0);
            if (due <= 0) {
                if (k + 1 < targets_.size()) due = targets_[k + 1].step;
                else if (s.steps) due = *s.steps;
            }
            due = std::max<std::int64_t>(due, targets_[k].step + targets_[k].blend + 1);
            // An arrival the scene's steps or next switch imply may lie past
            // what the solver's saved state holds; so far out it is never
            // reached, and the latest the state holds plans the same.
            now.arrivalIn = std::min<std::int64_t>(due - done, kLatestArrival);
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

void SceneTimeline::holdParameter(char which, double value) {
    switch (which) {
        case 'f': scene_.vf = value; scene_.vfKeys.clear(); break;
        case 'd': scene_.vd = value; scene_.vdKeys.clear(); break;
        case 'g': scene_.vg = value; scene_.vgKeys.clear(); break;
        case 't': scene_.dt = value; scene_.dtKeys.clear(); break;
        default: break;
    }
}

void SceneTimeline::takeOver(long long done, RawImage picture, long long blend, const RawImage& first) {
    if (targets_.empty()) targets_.push_back({std::make_shared<const RawImage>(first), 0, 0, scene_.arrive});
    while (targets_.size() > 1 && targets_.back().step >= done) targets_.pop_back();
    // A blend whose window would still be open could hide the new target's.
    RunTarget& latest = targets_.back();
    if (targets_.size() > 1 && latest.step + latest.blend > done) latest.blend = 0;
    targets_.push_back({std::make_shared<const RawImage>(std::move(picture)), done, blend, std::nullopt});
    scene_.laterTargets.clear();
    for (std::size_t k = 1; k < targets_.size(); ++k)
        scene_.laterTargets.push_back(
            {std::string(), targets_[k].step, targets_[k].blend, std::string(), targets_[k].arrive});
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
            solver.setTargetBlend(*targets_[*now.target - 1].picture, *targets_[*now.target].picture,
                                  *now.blendWeight);
        else
            solver.setTarget(*targets_[*now.target].picture);
    }
    if (now.arrivalIn) solver.setArrival(*now.arrivalIn);
}

}  // namespace nebrix
