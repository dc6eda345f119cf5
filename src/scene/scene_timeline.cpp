#include "nebrix/scene/scene_timeline.hpp"

#include <algorithm>

namespace nebrix {

namespace {

std::vector<std::size_t> eachItsOwn(std::size_t count) {
    std::vector<std::size_t> order(count);
    for (std::size_t k = 0; k < count; ++k) order[k] = k;
    return order;
}

// The straight colours of a blend of two pictures at weight (0: from alone):
// each cell's colours weighted by the amount of smoke each picture puts there.
ColourImage blendColours(const RawImage& from, const ColourImage& fromColour, const RawImage& to,
                         const ColourImage& toColour, double weight) {
    ColourImage blend;
    const std::size_t cells = std::min({from.size(), to.size(), fromColour.red.size(), toColour.red.size()});
    blend.red.assign(cells, 0.0);
    blend.green.assign(cells, 0.0);
    blend.blue.assign(cells, 0.0);
    for (std::size_t k = 0; k < cells; ++k) {
        const double a = (1.0 - weight) * from[k], b = weight * to[k];
        if (!(a + b > 0.0)) continue;
        blend.red[k] = (a * fromColour.red[k] + b * toColour.red[k]) / (a + b);
        blend.green[k] = (a * fromColour.green[k] + b * toColour.green[k]) / (a + b);
        blend.blue[k] = (a * fromColour.blue[k] + b * toColour.blue[k]) / (a + b);
    }
    return blend;
}

// White for every cell: the colour of a target given without colours.
ColourImage white(std::size_t cells) {
    ColourImage c;
    c.red.assign(cells, 1.0);
    c.green.assign(cells, 1.0);
    c.blue.assign(cells, 1.0);
    return c;
}

}  // namespace

void SceneTimeline::setColours(const ColourImage& first, std::vector<ColourImage>&& pictures,
                               const std::vector<std::size_t>& pictureOf) {
    if (targets_.empty()) return;
    targets_[0].colour = std::make_shared<const ColourImage>(first);
    std::vector<std::shared_ptr<const ColourImage>> shared;
    for (ColourImage& picture : pictures) shared.push_back(std::make_shared<const ColourImage>(std::move(picture)));
    for (std::size_t k = 0; k < pictureOf.size() && k + 1 < targets_.size(); ++k)
        if (pictureOf[k] < shared.size()) targets_[k + 1].colour = shared[pictureOf[k]];
}

SceneTimeline::SceneTimeline(const Scene& scene, const RawImage& firstTarget, std::vector<RawImage>&& laterTargets)
    : SceneTimeline(scene, firstTarget, std::move(laterTargets), eachItsOwn(laterTargets.size())) {}

SceneTimeline::SceneTimeline(const Scene& scene, const RawImage& firstTarget, std::vector<RawImage>&& pictures,
                             const std::vector<std::size_t>& pictureOf)
    : scene_(scene) {
    if (scene.laterTargets.empty()) return;
    targets_.push_back({std::make_shared<const RawImage>(firstTarget), 0, 0, scene.arrive, nullptr});
    std::vector<std::shared_ptr<const RawImage>> shared;
    for (RawImage& picture : pictures) shared.push_back(std::make_shared<const RawImage>(std::move(picture)));
    for (std::size_t k = 0; k < pictureOf.size() && k < scene.laterTargets.size(); ++k) {
        if (pictureOf[k] >= shared.size()) break;
        const TimedTarget& t = scene.laterTargets[k];
        targets_.push_back({shared[pictureOf[k]], t.step, t.blend, t.arrive, nullptr});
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

void SceneTimeline::takeOver(long long done, RawImage picture, long long blend, const RawImage& first,
                             std::shared_ptr<const ColourImage> colour, std::shared_ptr<const ColourImage> firstColour) {
    if (targets_.empty())
        targets_.push_back({std::make_shared<const RawImage>(first), 0, 0, scene_.arrive, std::move(firstColour)});
    while (targets_.size() > 1 && targets_.back().step >= done) targets_.pop_back();
    // A blend whose window would still be open could hide the new target's.
    RunTarget& latest = targets_.back();
    if (targets_.size() > 1 && latest.step + latest.blend > done) latest.blend = 0;
    targets_.push_back({std::make_shared<const RawImage>(std::move(picture)), done, blend, std::nullopt, std::move(colour)});
    scene_.laterTargets.clear();
    for (std::size_t k = 1; k < targets_.size(); ++k)
        scene_.laterTargets.push_back(
            {std::string(), targets_[k].step, targets_[k].blend, std::string(), targets_[k].arrive, {}, {}});
}

void SceneTimeline::beforeStep(long long done, SmokeSolver& solver) const {
    const StepInForce now = inForce(done);
    if (now.parameters) {
        const auto& p = *now.parameters;
        solver.setParameters(p.vf, p.vd, p.vg, p.dt);
    }
    if (now.rampStep) solver.setGatheringRampStep(*now.rampStep);
    if (now.target) {
        const RunTarget& to = targets_[*now.target];
        const RunTarget& from = targets_[*now.target - 1];
        if (now.blendWeight)
            solver.setTargetBlend(*from.picture, *to.picture, *now.blendWeight);
        else
            solver.setTarget(*to.picture);
        if (solver.carriesColour()) {
            const std::size_t cells = to.picture->size();
            const ColourImage toColour = to.colour ? *to.colour : white(cells);
            if (now.blendWeight)
                solver.setTargetColors(blendColours(*from.picture, from.colour ? *from.colour : white(cells), *to.picture,
                                                    toColour, *now.blendWeight));
            else
                solver.setTargetColors(toColour);
        }
    }
    if (now.arrivalIn) solver.setArrival(*now.arrivalIn);
}

}  // namespace nebrix
