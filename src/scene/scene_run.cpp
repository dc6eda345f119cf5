#include "nebrix/scene/scene_run.hpp"

#include "nebrix/scene/run_state.hpp"

namespace nebrix {

namespace {

// Which picture each later target shows: as the pictures say, or each its own.
std::vector<std::size_t> pictureOrder(const Scene& scene, const ScenePictures& pictures) {
    if (pictures.laterTargetPicture.size() == scene.laterTargets.size()) return pictures.laterTargetPicture;
    std::vector<std::size_t> order(pictures.laterTargets.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    return order;
}

}  // namespace

SceneRun::SceneRun(const Scene& scene, ScenePictures&& pictures, const RunSettings& settings,
                   const volatile std::sig_atomic_t* stop)
    : settings_(settings),
      solver_(scene.N, scene.vf, scene.vd, scene.vg, scene.sigma, scene.dt, pictures.source, pictures.target, stop),
      timeline_(scene, pictures.target, std::move(pictures.laterTargets), pictureOrder(scene, pictures)) {
    solver_.setThreads(settings.threads);
    // Literal options leave the step literal, to the bit.
    if (!settings.options.literal()) solver_.setOptions(settings.options);
    RawImage().swap(pictures.source);
    RawImage().swap(pictures.target);
}

void SceneRun::step() {
    timeline_.beforeStep(done_, solver_);
    solver_.step(settings_.firstOrder);
    ++done_;
}

bool SceneRun::stepUnlessStopped(const volatile std::sig_atomic_t* stop) {
    timeline_.beforeStep(done_, solver_);
    if (!solver_.stepUnlessStopped(settings_.firstOrder, stop)) return false;
    ++done_;
    return true;
}

void SceneRun::saveState(CheckpointFile& checkpoint) const {
    putSolverState(solver_, checkpoint);
    checkpoint.step = done_;
}

std::optional<std::string> SceneRun::restoreState(CheckpointFile& checkpoint) {
    if (checkpoint.step < 0) return std::string("its step is negative");
    if (auto why = takeSolverState(checkpoint, solver_)) return why;
    done_ = checkpoint.step;
    return std::nullopt;
}

}  // namespace nebrix
