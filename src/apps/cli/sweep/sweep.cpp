/*
 * Turns a sweep request into an exit status by choosing one of four paths. The request is first
 * expanded into a Sweep that the later steps share; a single task then runs by itself, a collect
 * only reads what earlier runs left, a print or Slurm request ends in printCommands, and otherwise
 * the runs are started here. Collecting and running both end in finish, which builds the summary
 * from the run folders. Checks that can refuse the request come before the runs start, and an
 * interrupted sweep returns without reaching finish.
 */
#include "nebrix/cli/sweep.hpp"

#include <filesystem>
#include <ostream>

#include "nebrix/cli/exit_codes.hpp"
#include "nebrix/core/printable.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "sweep_collect.hpp"
#include "sweep_plan.hpp"
#include "sweep_records.hpp"
#include "sweep_runs.hpp"
#include "sweep_slurm.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

int runSweep(const SweepRequest& request, const SweepContext& context) {
    auto fail = [&](const std::string& message) {
        context.err << "nebrix-render sweep: " << printable(message) << '\n';
        return kExitBadInput;
    };
    Sweep sweep;
    if (auto why = prepareSweep(request, sweep)) return fail(*why);
    if (request.task) return runTask(sweep, request, context);

    // Runs that have not finished are skipped by the check below, not refused: finish lists them
    // as missing or unfinished and the exit status tells of them.
    if (request.collect) {
        std::error_code ec;
        if (!fs::is_directory(sweep.out, ec)) return fail("--out " + request.outFolder + " is not a sweep's folder.");
        if (auto why = probeWritableFolder(sweep.out)) return fail("--out " + request.outFolder + ": " + *why + ".");
        // Runs rendered with other options than these would make a summary
        // that mixes two sweeps: refused before anything is written.
        for (std::size_t k = 0; k < sweep.runs.size(); ++k) {
            if (context.stopRequested && *context.stopRequested > 0) {
                context.err << "nebrix-render sweep: interrupted; no summary was written.\n";
                return kExitInterrupted;
            }
            if (stateOf(sweepRunFiles(sweep.out, sweep.runs[k])) != RunState::Finished) continue;
            if (auto why = checkRunMatches(sweep, k)) return fail(*why);
        }
        // The empty status list makes finish pass -1 for each run, so a run without a record is
        // judged by its folder alone.
        return finish(sweep, {}, request.outFolder, context);
    }
    if (auto why = checkOutFolder(sweep, request.outFolder)) return fail(*why);
    if (!request.slurmPath.empty())
        if (auto why = checkSlurmScript(sweep, request.slurmPath, request.outFolder)) return fail(*why);
    if (request.printCommands || !request.slurmPath.empty()) {
        if (sweep.resume)
            for (std::size_t k = 0; k < sweep.runs.size(); ++k)
                if (stateOf(sweepRunFiles(sweep.out, sweep.runs[k])) == RunState::Finished)
                    if (auto why = checkRunMatches(sweep, k)) return fail(*why);
        return printCommands(sweep, request, context);
    }

    // What a resumed sweep leaves as it is must be this sweep's.
    const std::vector<Start> starts = sweep.resume ? startsOf(sweep) : scheduled(sweep);
    if (sweep.resume) {
        // Indexed by run, since starts names only the runs to launch: with 4 runs and starts for 1
        // and 3, runs 0 and 2 are checked.
        std::vector<bool> starting(sweep.runs.size(), false);
        for (const Start& start : starts) starting[start.run] = true;
        for (std::size_t k = 0; k < sweep.runs.size(); ++k)
            if (!starting[k])
                if (auto why = checkRunMatches(sweep, k)) return fail(*why);
    }

    std::error_code ec;
    // An existing folder is no error here, so a resumed sweep passes.
    fs::create_directories(sweep.out, ec);
    if (ec) return fail("--out " + request.outFolder + ": cannot create the folder: " + ec.message() + ".");
    // An earlier sweep's summary must not stand for this one while it runs,
    // nor after it was interrupted.
    for (const char* name : {kSummaryName, kMontageName}) fs::remove(fs::path(sweep.out) / name, ec);

    std::vector<int> statuses;
    if (!runAll(sweep, starts, request.jobs, request.quiet, context, statuses)) {
        // Counted from the folders, not from statuses, so runs finished before a resume count too:
        // 2 earlier and 1 now of 6 gives "3 of 6".
        std::size_t done = 0;
        for (std::size_t k = 0; k < sweep.runs.size(); ++k) done += stateOf(sweepRunFiles(sweep.out, sweep.runs[k])) == RunState::Finished;
        context.err << "nebrix-render sweep: interrupted; " << done << " of " << sweep.runs.size()
                    << " runs had finished. No summary was written; their folders are kept: --resume finishes "
                       "the others, --collect writes the summary from them.\n";
        return kExitInterrupted;
    }
    return finish(sweep, statuses, request.outFolder, context);
}

}  // namespace nebrix::cli
