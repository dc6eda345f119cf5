#include "nebrix/scene/scene_run.hpp"

#include "nebrix/scene/run_state.hpp"

namespace nebrix {

SceneRun::SceneRun(const Scene& scene, ScenePictures&& pictures, const RunSettings& settings)
    : settings_(settings),
      solver_(scene.N, scene.vf, scene.vd, scene.vg, scene.sigma, scene.dt, pictures.source, pictures.target),
      timeline_(scene, pictures.target, std::move(pictures.laterTargets)) {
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
