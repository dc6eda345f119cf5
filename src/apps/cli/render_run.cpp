#include "nebrix/cli/render_run.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "nebrix/cli/exit_codes.hpp"
#include "nebrix/core/grid_text.hpp"
#include "nebrix/core/printable.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/render/metrics.hpp"
#include "nebrix/solver/smoke_solver.hpp"
#include "nebrix/outputs/frame_size.hpp"
#include "nebrix/outputs/outputs.hpp"
#include "plan.hpp"
#include "nebrix/scene/scene_run.hpp"
#include "run_checkpoint.hpp"
#include "save_scene.hpp"

namespace nebrix::cli {

namespace {

// Hidden files that an earlier run into the same places left when it was
// killed (SIGKILL, SIGQUIT, a crash): only the writer's own temporaries for
// this run's outputs, of processes that are gone.
void removeLeftovers(const RenderRequest& request, const Plan& plan) {
    for (const std::string* path :
         {&request.dumpPath, &request.videoPath, &request.metricsPath, &plan.outputs.plotPath, &request.sheetPath,
          &request.saveScenePath}) {
        if (path->empty()) continue;
        const std::string name = std::filesystem::path(*path).filename().string();
        removeStaleTemporaries(folderOf(*path), [&](const std::string& n) { return n == name; });
    }
    if (!request.framesFolder.empty() && !plan.outputs.createFolder) removeStaleTemporaries(
            request.framesFolder, [&](const std::string& n) { return plan.outputs.frames.names.matches(n); });
}

bool densityFinite(const SmokeSolver& solver) {
    for (double d : solver.density)
        if (!std::isfinite(d)) return false;
    return true;
}

// In the sharp mode, the steps where the gathering's sub-step cap bound
// (it then ran with a smaller coefficient for that step); nothing otherwise.
std::string capNote(const SharpReport& report) {
    if (report.cappedSteps == 0) return {};
    return ", sub-step cap bound in " + std::to_string(report.cappedSteps) + " of " + std::to_string(report.steps) +
           " steps";
}

// What to change after a blow-up: the gathering (vg) drives it when it is
// on; without it only the explicit rates and the step are left.
std::string divergenceHint(const Scene& scene) {
    if (scene.vg != 0.0) return "lower vg or dt.";
    return "with vg = 0 no gathering drives it: lower dt, or vd and vf.";
}

// Until the first step, nothing the user will keep is written; the parts of
// the set-up that cannot look at a stop (a picture decoded and resampled to
// a large N, the grid allocated: seconds at N = 8192) must not hold a user
// who wants to stop. Watched from a thread of its own: a stop not taken up
// within half a second ends the process, after the lock's note is gone.
class SetUpWatch {
public:
    SetUpWatch(const volatile std::sig_atomic_t* stop, bool enabled, const RunLock& lock) : lock_(lock) {
        if (!enabled || stop == nullptr) return;
        thread_ = std::thread([this, stop] {
            std::unique_lock<std::mutex> hold(mutex_);
            std::optional<std::chrono::steady_clock::time_point> since;
            while (!over_) {
                wake_.wait_for(hold, std::chrono::milliseconds(50));
                if (over_ || *stop == 0) continue;
                const auto now = std::chrono::steady_clock::now();
                if (!since) since = now;
                if (now - *since < std::chrono::milliseconds(500)) continue;
                lock_.dropNote();
                static const char message[] = "nebrix-render: interrupted before the first step; nothing was written.\n";
                [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, message, sizeof message - 1);
                ::_exit(kExitInterrupted);
            }
        });
    }
    // The run loop is about to begin: from now on it sees stops itself.
    void end() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            over_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    ~SetUpWatch() { end(); }

private:
    const RunLock& lock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool over_ = false;
    std::thread thread_;
};

// One render, stage by stage: each stage returns the exit status when the
// run ends there, nothing when it goes on.
class RenderSession {
public:
    explicit RenderSession(RunContext& context)
        : context_(context), setUp_(context.stopRequested, context.ownProcess, plan_.lock()) {}

    std::optional<int> plan(const RenderRequest& given);
    std::optional<int> startSolver();
    std::optional<int> restore();
    std::optional<int> openOutputs();
    void stepLoop();
    int finish();

private:
    int fail(const std::string& message) {
        context_.err << "nebrix-render: " << printable(message) << '\n';
        return kExitBadInput;
    }
    void note(const std::string& message) { context_.err << "nebrix-render: " << printable(message) << '\n'; }
    bool stopped() const { return context_.stopRequested && *context_.stopRequested; }
    const RenderRequest& request() const { return plan_.plan.request; }
    void frame(long long step);
    void keepCheckpoint(bool failedFrame, bool failed);
    void settle(bool failed);
    int outputFailed();
    std::string kept() const;
    int summary();

    // The plan and the lock it holds, first so that the set-up watch can
    // name the lock.
    struct PlanHolder {
        Plan plan;
        const RunLock& lock() const { return plan.outputs.lock; }
    } plan_;
    RunContext& context_;
    SetUpWatch setUp_;
    ScenePictures images_;
    RunFiles files_;
    std::vector<std::string> notes_;
    std::optional<SceneRun> run_;
    SmokeSolver* solver_ = nullptr;
    std::optional<Outputs> outputs_;
    long long done_ = 0, first_ = 0;
    bool framePending_ = false;
    bool wantsFrames_ = false;
    std::optional<std::string> outputFailure_;
    // Where the outputs stood before the latest frame, for a checkpoint
    // taken when that frame fails half-way.
    Outputs::Mark beforeFrame_;
    bool frameFailed_ = false;
    bool diverged_ = false, interrupted_ = false, unfinishedStep_ = false;
    std::chrono::steady_clock::duration solving_{};
    std::optional<OutputsRecord> stopRecord_;
    std::vector<std::string> failures_;
};

// The scene resolved, the pictures read and every output checked.
std::optional<int> RenderSession::plan(const RenderRequest& given) {
    std::optional<std::string> why;
    try {
        why = makePlan(withResumeScene(given), plan_.plan, images_, context_.stopRequested);
        if (!why) why = planRunFiles(plan_.plan, files_);
    } catch (const std::bad_alloc&) {
        why = "not enough memory to read the pictures.";
    }
    // A signal that ended the wait for an input (a FIFO nobody writes to) is
    // an interruption, not a bad input; so is one that came while reading.
    if (stopped()) {
        context_.err << "nebrix-render: interrupted before the first step; nothing was written.\n";
        return kExitInterrupted;
    }
    if (why) return fail(*why);
    return std::nullopt;
}

std::optional<int> RenderSession::startSolver() {
    const Scene& scene = plan_.plan.scene;
    notes_ = std::move(images_.notes);
    try {
        run_.emplace(scene, std::move(images_), runSettings(request()), context_.stopRequested);
    } catch (const SmokeSolver::Stopped&) {
        context_.err << "nebrix-render: interrupted before the first step; nothing was written.\n";
        return kExitInterrupted;
    } catch (const std::system_error& e) {
        return fail(std::string("cannot start the solver's threads: ") + e.what());
    } catch (const std::bad_alloc&) {
        return fail("not enough memory for a grid of " +
                    (scene.grid ? gridText(*scene.grid) : "N = " + std::to_string(scene.N)) + ".");
    } catch (const std::invalid_argument& e) {
        return fail(e.what());
    }
    solver_ = &run_->solver();
    outputs_.emplace(plan_.plan.outputs, *solver_);
    if (files_.checkpoints) outputs_->keepRecord();
    return std::nullopt;
}

// A resumed run: the solver and the outputs where the checkpoint left them.
std::optional<int> RenderSession::restore() {
    if (!files_.resuming) return std::nullopt;
    if (auto why = restoreRun(files_, *run_, *outputs_, done_, framePending_)) return fail(*why);
    files_.resume.reset();  // as large as the solver's state
    return std::nullopt;
}

// From here on the run writes: what killed runs left goes, the resolved
// scene and the outputs are opened, and the first frame is made.
std::optional<int> RenderSession::openOutputs() {
    const Plan& plan = plan_.plan;
    setUp_.end();
    removeLeftovers(request(), plan);
    removeRunLeftovers(files_);
    if (auto why = saveResolvedScene(request(), plan.scene)) {
        note(*why);
        return kExitOutputFailed;
    }
    outputs_->watch(context_.stopRequested);
    if (auto why = outputs_->open()) return fail(*why);
    files_.folderPath = outputs_->folderPath();
    if (auto why = writeFolderScene(files_)) {
        note(*why);
        return kExitOutputFailed;
    }
    for (const auto& n : notes_) note(n);
    if (!plan.outputs.otherFrames.empty())
        context_.err << "nebrix-render: --out " << printable(request().framesFolder) << " still holds "
                     << printable(plan.outputs.otherFrames.front()) << (plan.outputs.otherFrames.size() > 1 ? ", ..." : "")
                     << ", frame names this run does not write; they stay as they are.\n";
    wantsFrames_ = plan.outputs.wantsPictures || plan.outputs.wantsMetrics || !request().sheetPath.empty();
    if (wantsFrames_ && (!files_.resuming || framePending_)) frame(done_);
    return std::nullopt;
}

void RenderSession::frame(long long step) {
    if (files_.checkpoints) beforeFrame_ = outputs_->mark();
    outputFailure_ = outputs_->frame(step);
    frameFailed_ = outputFailure_.has_value();
}

// Steps until the end, a stop, a blow-up or an output failure, with the
// frames and checkpoints on their schedules.
void RenderSession::stepLoop() {
    const RenderRequest& r = request();
    Progress progress(context_.err, r.quiet ? ProgressStyle::Quiet : context_.progress, r.steps);
    progress.startAt(done_);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    first_ = done_;
    constexpr auto kSlowStep = std::chrono::milliseconds(100);
    Clock::duration lastStep{};
    while (!outputFailure_ && done_ < r.steps) {
        if (stopped()) {
            interrupted_ = true;
            break;
        }
        const auto before = Clock::now();
        // At a large N (or a wide blur) one step takes seconds: a stop is
        // seen between its passes, and the step is left unfinished. Where
        // steps are quick the step is finished, so that its state can be kept.
        const bool slowSteps =
            lastStep > kSlowStep || (lastStep == Clock::duration::zero() && plan_.plan.scene.gridSize().cells() >= 1024 * 1024);
        if (!run_->stepUnlessStopped(slowSteps ? context_.stopRequested : nullptr)) {
            interrupted_ = unfinishedStep_ = true;
            break;
        }
        const bool finite = densityFinite(*solver_);
        lastStep = Clock::now() - before;
        solving_ += lastStep;
        if (!finite) {
            diverged_ = true;
            break;
        }
        ++done_;
        if (wantsFrames_ && (done_ % r.every == 0 || done_ == r.steps)) frame(done_);
        if (!outputFailure_ && files_.checkpoints && done_ % r.checkpointEvery == 0 && done_ < r.steps) {
            // A checkpoint holds the frames up to its step: they are all
            // written and in place first.
            outputFailure_ = outputs_->drain();
            if (!outputFailure_)
                outputFailure_ = writeRunCheckpoint(files_, *solver_, outputs_->recordAt(outputs_->mark()), done_, false);
        }
        progress.update(done_, std::chrono::duration<double>(Clock::now() - start).count());
    }
    progress.finish(done_, std::chrono::duration<double>(Clock::now() - start).count());
    // The frames still on their way are written before anything is
    // judged: a failure among them is an output failure like any other.
    if (!outputFailure_) outputFailure_ = outputs_->drain();
    // A run cut short keeps where it stopped, for --resume: the step's
    // frame is made again when it failed. Taken before the outputs finish,
    // which add the last frame to the contact sheet.
    // A step cut short has left the solver between two states: nothing of
    // it can be kept, and the latest checkpoint stays what --resume takes.
    if (files_.checkpoints && !unfinishedStep_)
        stopRecord_ = outputs_->recordAt(frameFailed_ ? beforeFrame_ : outputs_->mark());
}

// Not when the run's frames give way to an earlier run's put back
// (--overwrite): its checkpoint comes back with them.
// Nor when a frame failed on the frames' own thread: the solver is past
// that frame then, and the last checkpoint kept is where a resumed run
// goes on from.
void RenderSession::keepCheckpoint(bool failedFrame, bool failed) {
    if (!stopRecord_ || (failed && outputs_->replacingEarlier())) return;
    if (outputs_->failedBehind()) {
        if (!request().quiet && std::filesystem::exists(files_.checkpointPath))
            context_.err << "nebrix-render: the state kept in " << printable(files_.checkpointPath)
                         << " stays; --resume goes on from there.\n";
        return;
    }
    if (auto why = writeRunCheckpoint(files_, *solver_, *stopRecord_, done_, failedFrame))
        note(*why);
    else if (!request().quiet)
        context_.err << "nebrix-render: kept the state after step " << done_ << " in " << printable(files_.checkpointPath)
                     << "; --resume goes on from there.\n";
}

void RenderSession::settle(bool failed) {
    if (failed && outputs_->replacingEarlier()) discardRunFiles(files_);
    if (auto n = outputs_->settleEarlierFrames(failed)) note(*n);
}

int RenderSession::outputFailed() {
    // The frames' thread runs behind the solver: a frame that failed is
    // named by its own step, and a batch of frames that could not be put
    // in place names its files itself; the solver's step would be another
    // frame's.
    context_.err << "nebrix-render: " << printable(*outputFailure_);
    if (const auto frameStep = outputs_->failedFrameStep()) context_.err << " (at step " << *frameStep << ")";
    else if (!outputs_->failedBehind()) context_.err << " (at step " << done_ << ")";
    context_.err << '\n';
    keepCheckpoint(frameFailed_, true);
    outputs_->abandonVideo();
    for (const auto& why : outputs_->finish()) note(why);
    // However far it got, an unfinished video is never put in place.
    if (!request().videoPath.empty())
        context_.err << "nebrix-render: the video " << printable(request().videoPath) << " was discarded.\n";
    settle(true);
    return kExitOutputFailed;
}

// What a stopped run leaves: frame files only with --out; without them the
// metrics rows (or the sheet's tiles) are what the outputs hold.
std::string RenderSession::kept() const {
    if (!wantsFrames_ || outputs_->written() == 0) return {};
    const std::string upTo = " up to step " + std::to_string(outputs_->lastStep()) + ".";
    if (!request().framesFolder.empty()) return " The outputs hold the frames" + upTo;
    if (plan_.plan.outputs.wantsMetrics) return " The metrics hold the rows" + upTo;
    return {};
}

// The outputs finished, and how the run ended told.
int RenderSession::finish() {
    if (outputFailure_) return outputFailed();
    failures_ = outputs_->finish();
    // A stop asked for while the outputs were finishing is an interruption too.
    if (!diverged_ && stopped()) interrupted_ = true;
    for (const auto& why : failures_) note(why);
    const RenderRequest& r = request();
    if (diverged_) {
        settle(!failures_.empty());
        context_.err << "nebrix-render: the density became non-finite at step " << done_ + 1 << " of " << r.steps
                     << "; " << divergenceHint(plan_.plan.scene) << " No dump was written." << kept() << '\n';
        return kExitDiverged;
    }
    if (interrupted_) {
        keepCheckpoint(false, !failures_.empty());
        settle(!failures_.empty());
        context_.err << "nebrix-render: interrupted "
                     << (unfinishedStep_ ? "during step " + std::to_string(done_ + 1) : "after step " + std::to_string(done_))
                     << " of " << r.steps << "; no dump was written." << kept()
                     << (unfinishedStep_ && files_.checkpoints
                             ? " The unfinished step could not be kept; --resume goes on from the latest checkpoint, "
                               "if one was written."
                             : "")
                     << (outputs_->videoDiscarded() ? " The video was discarded: ffmpeg was not taking frames." : "")
                     << '\n';
        return kExitInterrupted;
    }
    if (!failures_.empty()) {
        settle(true);
        return kExitOutputFailed;
    }
    if (!r.dumpPath.empty())
        if (auto why = writeDump(outputs_->placed(r.dumpPath), *solver_)) {
            note(outputs_->shown(*why));
            settle(true);
            return kExitOutputFailed;
        }
    settle(false);
    removeCheckpoint(files_);
    return summary();
}

// The closing line on stdout and the note of what was written.
int RenderSession::summary() {
    const FrameMetrics r = measure(done_, solver_->density, solver_->target, solver_->grid());
    const double seconds = std::chrono::duration<double>(solving_).count();
    const long long solved = done_ - first_;
    char line[256];
    std::snprintf(line, sizeof line, "steps %lld, %.3f ms/step, mass %.9g, min %.9g, max %.9g", done_,
                  solved > 0 ? 1000.0 * seconds / static_cast<double>(solved) : 0.0, r.mass, r.min, r.max);
    context_.out << line << capNote(solver_->sharpReport()) << '\n' << std::flush;
    if (!request().quiet)
        if (const std::string list = outputs_->describe(); !list.empty()) note("wrote " + list);
    return kExitDone;
}

}  // namespace

// The run, stage by stage: the plan, the solver, a resumed run's state, the
// outputs opened, the steps, and the end.
int runRender(const RenderRequest& given, RunContext& context) {
    RenderSession session(context);
    if (auto status = session.plan(given)) return *status;
    if (auto status = session.startSolver()) return *status;
    if (auto status = session.restore()) return *status;
    if (auto status = session.openOutputs()) return *status;
    session.stepLoop();
    return session.finish();
}

}  // namespace nebrix::cli
