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
#include "nebrix/core/printable.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/render/metrics.hpp"
#include "nebrix/solver/smoke_solver.hpp"
#include "options.hpp"
#include "outputs.hpp"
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
         {&request.dumpPath, &request.videoPath, &request.metricsPath, &plan.plotPath, &request.sheetPath,
          &request.saveScenePath}) {
        if (path->empty()) continue;
        const std::string name = std::filesystem::path(*path).filename().string();
        removeStaleTemporaries(folderOf(*path), [&](const std::string& n) { return n == name; });
    }
    if (!request.framesFolder.empty() && !plan.createFolder) removeStaleTemporaries(
            request.framesFolder, [&](const std::string& n) { return plan.frames.names.matches(n); });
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

}  // namespace

int runRender(const RenderRequest& given, RunContext& context) {
    auto fail = [&](const std::string& message) {
        context.err << "nebrix-render: " << printable(message) << '\n';
        return kExitBadInput;
    };
    auto stopped = [&] { return context.stopRequested && *context.stopRequested; };
    Plan plan;
    SetUpWatch setUp(context.stopRequested, context.ownProcess, plan.lock);
    ScenePictures images;
    std::optional<std::string> why;
    RunFiles files;
    try {
        why = makePlan(withResumeScene(given), plan, images, context.stopRequested);
        if (!why) why = planRunFiles(plan, files);
    } catch (const std::bad_alloc&) {
        why = "not enough memory to read the pictures.";
    }
    // A signal that ended the wait for an input (a FIFO nobody writes to) is
    // an interruption, not a bad input; so is one that came while reading.
    if (stopped()) {
        context.err << "nebrix-render: interrupted before the first step; nothing was written.\n";
        return kExitInterrupted;
    }
    if (why) return fail(*why);
    const RenderRequest& request = plan.request;
    const Scene& scene = plan.scene;

    const std::vector<std::string> notes = std::move(images.notes);
    std::optional<SceneRun> run;
    try {
        run.emplace(scene, std::move(images), runSettings(request), context.stopRequested);
    } catch (const SmokeSolver::Stopped&) {
        context.err << "nebrix-render: interrupted before the first step; nothing was written.\n";
        return kExitInterrupted;
    } catch (const std::system_error& e) {
        return fail(std::string("cannot start the solver's threads: ") + e.what());
    } catch (const std::bad_alloc&) {
        return fail("not enough memory for a grid of N = " + std::to_string(scene.N) + ".");
    } catch (const std::invalid_argument& e) {
        return fail(e.what());
    }
    SmokeSolver* const solver = &run->solver();

    Outputs outputs(request, plan, *solver);
    long long done = 0;
    bool framePending = false;
    if (files.checkpoints) outputs.keepRecord();
    if (files.resuming) {
        if (auto why = restoreRun(files, *run, outputs, done, framePending)) return fail(*why);
        files.resume.reset();  // as large as the solver's state
    }

    setUp.end();
    removeLeftovers(request, plan);
    removeRunLeftovers(files);
    if (auto why = saveResolvedScene(request, scene)) {
        context.err << "nebrix-render: " << printable(*why) << '\n';
        return kExitOutputFailed;
    }
    outputs.watch(context.stopRequested);
    if (auto why = outputs.open()) return fail(*why);
    files.folderPath = outputs.folderPath();
    if (auto why = writeFolderScene(files)) {
        context.err << "nebrix-render: " << printable(*why) << '\n';
        return kExitOutputFailed;
    }
    for (const auto& note : notes) context.err << "nebrix-render: " << printable(note) << '\n';
    if (!plan.otherFrames.empty())
        context.err << "nebrix-render: --out " << printable(request.framesFolder) << " still holds "
                    << printable(plan.otherFrames.front()) << (plan.otherFrames.size() > 1 ? ", ..." : "")
                    << ", frame names this run does not write; they stay as they are.\n";

    const bool wantsFrames = plan.wantsPictures || plan.wantsMetrics || !request.sheetPath.empty();
    std::optional<std::string> outputFailure;
    // Where the outputs stood before the latest frame, for a checkpoint
    // taken when that frame fails half-way.
    Outputs::Mark beforeFrame;
    bool frameFailed = false;
    auto frame = [&](long long step) {
        if (files.checkpoints) beforeFrame = outputs.mark();
        outputFailure = outputs.frame(step);
        frameFailed = outputFailure.has_value();
    };
    if (wantsFrames && (!files.resuming || framePending)) frame(done);

    Progress progress(context.err, request.quiet ? ProgressStyle::Quiet : context.progress, request.steps);
    progress.startAt(done);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    Clock::duration solving{};
    const long long first = done;
    bool diverged = false, interrupted = false, unfinishedStep = false;
    constexpr auto kSlowStep = std::chrono::milliseconds(100);
    Clock::duration lastStep{};
    while (!outputFailure && done < request.steps) {
        if (stopped()) {
            interrupted = true;
            break;
        }
        const auto before = Clock::now();
        // At a large N (or a wide blur) one step takes seconds: a stop is
        // seen between its passes, and the step is left unfinished. Where
        // steps are quick the step is finished, so that its state can be kept.
        const bool slowSteps = lastStep > kSlowStep || (lastStep == Clock::duration::zero() && scene.N >= 1024);
        if (!run->stepUnlessStopped(slowSteps ? context.stopRequested : nullptr)) {
            interrupted = unfinishedStep = true;
            break;
        }
        const bool finite = densityFinite(*solver);
        lastStep = Clock::now() - before;
        solving += lastStep;
        if (!finite) {
            diverged = true;
            break;
        }
        ++done;
        if (wantsFrames && (done % request.every == 0 || done == request.steps)) frame(done);
        if (!outputFailure && files.checkpoints && done % request.checkpointEvery == 0 && done < request.steps) {
            // A checkpoint holds the frames up to its step: they are all
            // written and in place first.
            outputFailure = outputs.drain();
            if (!outputFailure)
                outputFailure = writeRunCheckpoint(files, *solver, outputs.recordAt(outputs.mark()), done, false);
        }
        progress.update(done, std::chrono::duration<double>(Clock::now() - start).count());
    }
    progress.finish(done, std::chrono::duration<double>(Clock::now() - start).count());
    // The frames still on their way are written before anything is
    // judged: a failure among them is an output failure like any other.
    if (!outputFailure) outputFailure = outputs.drain();

    // A run cut short keeps where it stopped, for --resume: the step's
    // frame is made again when it failed. Taken before the outputs finish,
    // which add the last frame to the contact sheet.
    // A step cut short has left the solver between two states: nothing of
    // it can be kept, and the latest checkpoint stays what --resume takes.
    std::optional<OutputsRecord> stopRecord;
    if (files.checkpoints && !unfinishedStep) stopRecord = outputs.recordAt(frameFailed ? beforeFrame : outputs.mark());
    // Not when the run's frames give way to an earlier run's put back
    // (--overwrite): its checkpoint comes back with them.
    // Nor when a frame failed on the frames' own thread: the solver is past
    // that frame then, and the last checkpoint kept is where a resumed run
    // goes on from.
    auto keepCheckpoint = [&](bool failedFrame, bool failed) {
        if (!stopRecord || (failed && outputs.replacingEarlier())) return;
        if (outputs.failedBehind()) {
            if (!request.quiet && std::filesystem::exists(files.checkpointPath))
                context.err << "nebrix-render: the state kept in " << printable(files.checkpointPath)
                            << " stays; --resume goes on from there.\n";
            return;
        }
        const OutputsRecord& record = *stopRecord;
        if (auto why = writeRunCheckpoint(files, *solver, record, done, failedFrame))
            context.err << "nebrix-render: " << printable(*why) << '\n';
        else if (!request.quiet)
            context.err << "nebrix-render: kept the state after step " << done << " in " << printable(files.checkpointPath)
                        << "; --resume goes on from there.\n";
    };
    auto settle = [&](bool failed) {
        if (failed && outputs.replacingEarlier()) discardRunFiles(files);
        if (auto note = outputs.settleEarlierFrames(failed)) context.err << "nebrix-render: " << printable(*note) << '\n';
    };
    if (outputFailure) {
        // The frames' thread runs behind the solver: a frame that failed is
        // named by its own step, and a batch of frames that could not be put
        // in place names its files itself; the solver's step would be
        // another frame's.
        context.err << "nebrix-render: " << printable(*outputFailure);
        if (const auto frameStep = outputs.failedFrameStep()) context.err << " (at step " << *frameStep << ")";
        else if (!outputs.failedBehind()) context.err << " (at step " << done << ")";
        context.err << '\n';
        keepCheckpoint(frameFailed, true);
        outputs.abandonVideo();
        for (const auto& why : outputs.finish()) context.err << "nebrix-render: " << printable(why) << '\n';
        // However far it got, an unfinished video is never put in place.
        if (!request.videoPath.empty())
            context.err << "nebrix-render: the video " << printable(request.videoPath) << " was discarded.\n";
        settle(true);
        return kExitOutputFailed;
    }
    const std::vector<std::string> failures = outputs.finish();
    // A stop asked for while the outputs were finishing is an interruption too.
    if (!diverged && stopped()) interrupted = true;
    for (const auto& why : failures) context.err << "nebrix-render: " << printable(why) << '\n';
    // What a stopped run leaves: frame files only with --out; without them the
    // metrics rows (or the sheet's tiles) are what the outputs hold.
    std::string kept;
    if (wantsFrames && outputs.written() > 0) {
        const std::string upTo = " up to step " + std::to_string(outputs.lastStep()) + ".";
        if (!request.framesFolder.empty()) kept = " The outputs hold the frames" + upTo;
        else if (plan.wantsMetrics) kept = " The metrics hold the rows" + upTo;
    }

    if (diverged) {
        settle(!failures.empty());
        context.err << "nebrix-render: the density became non-finite at step " << done + 1 << " of "
                    << request.steps << "; " << divergenceHint(scene) << " No dump was written." << kept << '\n';
        return kExitDiverged;
    }
    if (interrupted) {
        keepCheckpoint(false, !failures.empty());
        settle(!failures.empty());
        context.err << "nebrix-render: interrupted "
                    << (unfinishedStep ? "during step " + std::to_string(done + 1) : "after step " + std::to_string(done))
                    << " of " << request.steps << "; no dump was written." << kept
                    << (unfinishedStep && files.checkpoints
                            ? " The unfinished step could not be kept; --resume goes on from the latest checkpoint, "
                              "if one was written."
                            : "")
                    << (outputs.videoDiscarded() ? " The video was discarded: ffmpeg was not taking frames." : "")
                    << '\n';
        return kExitInterrupted;
    }
    if (!failures.empty()) {
        settle(true);
        return kExitOutputFailed;
    }

    if (!request.dumpPath.empty())
        if (auto why = writeDump(outputs.placed(request.dumpPath), *solver)) {
            context.err << "nebrix-render: " << printable(outputs.shown(*why)) << '\n';
            settle(true);
            return kExitOutputFailed;
        }
    settle(false);

    removeCheckpoint(files);

    const FrameMetrics r = measure(done, solver->density, solver->target, solver->N);
    const double seconds = std::chrono::duration<double>(solving).count();
    const long long solved = done - first;
    char summary[256];
    std::snprintf(summary, sizeof summary, "steps %lld, %.3f ms/step, mass %.9g, min %.9g, max %.9g", done,
                  solved > 0 ? 1000.0 * seconds / static_cast<double>(solved) : 0.0, r.mass, r.min, r.max);
    context.out << summary << capNote(solver->sharpReport()) << '\n' << std::flush;
    if (!request.quiet)
        if (const std::string list = outputs.describe(); !list.empty())
            context.err << "nebrix-render: wrote " << printable(list) << '\n';
    return kExitDone;
}

}  // namespace nebrix::cli
