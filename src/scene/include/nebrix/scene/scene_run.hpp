#pragma once
// A scene and its pictures made into a run: the solver built from the
// scene's numbers with the run's settings, stepped with what the timeline
// says is in force before each step. Every front end steps a scene through
// one of these, so a scene gives the same bits wherever it runs.
#include <memory>
#include <csignal>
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
    // A stop request (stop, set by a signal handler) while the solver sets
    // up ends it with SmokeSolver::Stopped.
    SceneRun(const Scene& scene, ScenePictures&& pictures, const RunSettings& settings,
             const volatile std::sig_atomic_t* stop = nullptr);

    // One step: what holds for it set on the solver, then the solver's step
    // (with the run's advection, or firstOrder's for this step).
    void step();
    void step(bool firstOrder);
    // The same, giving way to a stop request between the step's passes
    // (SmokeSolver::stepUnlessStopped): false when the step was left
    // unfinished, and the run is then fit only to be discarded.
    bool stepUnlessStopped(const volatile std::sig_atomic_t* stop);

    // Steps taken (restored ones included).
    long long done() const { return done_; }
    SmokeSolver& solver() { return solver_; }
    const SmokeSolver& solver() const { return solver_; }
    const SceneTimeline& timeline() const { return timeline_; }
    const RunSettings& settings() const { return settings_; }

    // From the next step on: the parameters given hold instead of their
    // keyframes; the solver's modes are options.
    void holdParameters(std::optional<double> vf, std::optional<double> vd, std::optional<double> vg,
                        std::optional<double> dt);
    void setOptions(const SolverOptions& options);
    // A new target takes over now (SceneTimeline::takeOver); first is the
    // run's first target picture.
    // With the colour mode, colour is the new target's colours (none:
    // white) and firstColour the first target's.
    void takeOver(RawImage picture, long long blend, const RawImage& first,
                  std::shared_ptr<const ColourImage> colour = nullptr,
                  std::shared_ptr<const ColourImage> firstColour = nullptr);

    // The whole run after done() steps, timeline and settings included, as
    // named arrays of the checkpoint format; loadRun makes it again, so that
    // it steps on to the same bits. Returns why the arrays do not make a
    // run, or nothing.
    void saveRun(CheckpointFile& checkpoint) const;
    static std::optional<std::string> loadRun(CheckpointFile& checkpoint, std::unique_ptr<SceneRun>& run);

    // The run's state after done() steps: the solver's arrays and the step
    // into checkpoint (the header's scene and version are the caller's).
    void saveState(CheckpointFile& checkpoint) const;
    // Goes on from a state saveState gave, taking its arrays out. Returns
    // why they do not fit this run, leaving it as it was, or nothing.
    std::optional<std::string> restoreState(CheckpointFile& checkpoint);

    // Whether every density is finite; a run that is not has blown up and
    // goes no further.
    bool densityFinite() const;
    // What to change after a blow-up, the same words for every front end.
    std::string divergenceHint() const;

private:
    RunSettings settings_;
    SmokeSolver solver_;
    SceneTimeline timeline_;
    long long done_ = 0;
};

}  // namespace nebrix
