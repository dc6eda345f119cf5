#pragma once
// A scene and its pictures made into a run: the solver built from the
// scene's numbers with the run's settings, stepped with what the timeline
// says is in force before each step. Every front end steps a scene through
// one of these, so a scene gives the same bits wherever it runs.
#include <optional>
#include <string>

#include "nebrix/core/scene.hpp"
#include "nebrix/io/checkpoint_file.hpp"
#include "nebrix/scene/run_settings.hpp"
#include "nebrix/scene/scene_pictures.hpp"
#include "nebrix/scene/scene_timeline.hpp"
#include "nebrix/solver/smoke_solver.hpp"

namespace nebrix {

class SceneRun {
public:
    // Takes the pictures over (the source and first target are let go of
    // once the solver holds them). Throws as SmokeSolver's constructor
    // does, and std::system_error when its threads cannot start.
    SceneRun(const Scene& scene, ScenePictures&& pictures, const RunSettings& settings);

    // One step: what holds for it set on the solver, then the solver's step.
    void step();

    // Steps taken (restored ones included).
    long long done() const { return done_; }
    SmokeSolver& solver() { return solver_; }
    const SmokeSolver& solver() const { return solver_; }
    const SceneTimeline& timeline() const { return timeline_; }
    const RunSettings& settings() const { return settings_; }

    // The run's state after done() steps: the solver's arrays and the step
    // into checkpoint (the header's scene and version are the caller's).
    void saveState(CheckpointFile& checkpoint) const;
    // Goes on from a state saveState gave, taking its arrays out. Returns
    // why they do not fit this run, leaving it as it was, or nothing.
    std::optional<std::string> restoreState(CheckpointFile& checkpoint);

private:
    RunSettings settings_;
    SmokeSolver solver_;
    SceneTimeline timeline_;
    long long done_ = 0;
};

}  // namespace nebrix
