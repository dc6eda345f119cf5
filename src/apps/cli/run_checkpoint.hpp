#pragma once
// What a run with --out keeps in its folder besides the frames: the resolved
// scene (scene.toml, so that the folder can run again) and, with
// --checkpoint-every, the latest checkpoint (checkpoint.nbxc), from which
// --resume finishes an interrupted run with the same bytes an uninterrupted
// one writes.
#include <optional>
#include <string>

#include "nebrix/cli/command_line.hpp"
#include "nebrix/io/checkpoint_file.hpp"
#include "nebrix/scene/scene_run.hpp"
#include "nebrix/solver/smoke_solver.hpp"
#include "nebrix/outputs/outputs.hpp"
#include "plan.hpp"

namespace nebrix::cli {

inline constexpr const char* kFolderSceneName = "scene.toml";
inline constexpr const char* kCheckpointName = "checkpoint.nbxc";

struct RunFiles {
    std::string scenePath;       // FOLDER/scene.toml; empty without --out
    std::string sceneText;       // its text; empty when it cannot be made
    std::string sceneSha256;     // of sceneText
    std::string checkpointPath;  // FOLDER/checkpoint.nbxc; empty without --out
    std::string signature;       // the run's options that are not in the scene
    bool checkpoints = false;    // --checkpoint-every given
    bool resuming = false;       // --resume given, and its checkpoint fits
    // The checkpoint --resume goes on from; let go of once restored.
    std::optional<CheckpointFile> resume;
    // The frames' names, and the SHA-256 of each frame written so far as far
    // as known: a checkpoint keeps them, and --resume checks the frames
    // against them before it relies on them.
    FrameWriting frames;
    std::vector<std::string> frameDigests;
    // Where the folder's own files are written once the run holds the
    // folder: the locked folder itself, wherever it is moved
    // (Outputs::folderPath); the folder as given until then.
    std::string folderPath;
};

// The request with --resume's default scene: FOLDER/scene.toml when no
// --config is given.
RenderRequest withResumeScene(const RenderRequest& given);

// The checks of --checkpoint-every and --resume and of the folder's own
// files, after makePlan: an earlier run's scene.toml or checkpoint is
// replaced only with --overwrite (which then removes the checkpoint); a
// resumed run needs the checkpoint of this very scene, program version and
// options, and keeps the frames it finds. With --overwrite the earlier
// scene.toml and checkpoint join plan.outputs.staleFrames, to be set aside with the
// earlier frames. Fills files. Returns why the run
// cannot start, or nothing.
std::optional<std::string> planRunFiles(Plan& plan, RunFiles& files);

// Hidden temporaries of the folder's own files that a killed run left.
void removeRunLeftovers(const RunFiles& files);

// Writes FOLDER/scene.toml (nothing without --out or when no text could be
// made). Returns why it failed, or nothing.
std::optional<std::string> writeFolderScene(const RunFiles& files);

// Sets the run and the outputs to where the checkpoint stood and gives its
// step, and whether the frame of that step is still to be made; takes the
// arrays out of files.resume. Returns why the checkpoint does not fit, or
// nothing.
std::optional<std::string> restoreRun(RunFiles& files, SceneRun& run, Outputs& outputs, long long& done,
                                      bool& framePending);

// Writes the checkpoint of the run after `done` steps, the outputs as in
// record; framePending: the frame of step `done` is still to be made.
std::optional<std::string> writeRunCheckpoint(RunFiles& files, const SmokeSolver& solver,
                                              const OutputsRecord& record, long long done, bool framePending);

// Removes the folder's scene.toml and checkpoint of this run, when it failed
// and an earlier run's files come back in its place.
void discardRunFiles(const RunFiles& files);

// Removes the checkpoint of a run that kept or resumed one, once it is
// complete: nothing is left to resume.
void removeCheckpoint(const RunFiles& files);

}  // namespace nebrix::cli
