#pragma once
// A sweep's runs for elsewhere: as shell commands (--print-commands), as a
// Slurm array script (--slurm) with a task per run, and one task's run here
// (--task). Every value an outsider chose (the scene's path, --out, the
// program's own path, the render options) is written so that the shell and
// Slurm read it as the name it is, never as more of the script.
#include <optional>
#include <string>
#include <vector>

#include "nebrix/cli/sweep_context.hpp"
#include "sweep_plan.hpp"

namespace nebrix::cli {

// A Slurm array script with a task per run number in tasks (1-based): each
// task runs `program sweepArguments --task N`, the sweep's own way of running
// one of its runs (resumed from its checkpoint after a preemption). The
// task's log goes to logFolder, named after the job and the run number;
// logFolder must pass checkSlurmLogFolder (std::invalid_argument if not).
std::string slurmArrayScript(const std::string& program, const std::vector<std::string>& sweepArguments,
                             const std::vector<std::string>& renderOptions, const std::vector<std::size_t>& tasks,
                             const std::string& logFolder, int cpusPerTask);

// Whether folder can be written into an #SBATCH directive as the folder of
// the tasks' logs: not with a newline or another control character (the
// directive would end, or hold what the name does not show), nor with a
// backslash (it turns Slurm's file-name patterns off, so every task would
// write one log named "slurm-%A_%a.log"). Returns which character stands in
// the way, or nothing.
std::optional<std::string> checkSlurmLogFolder(const std::string& folder);

// --slurm path against everything else of the sweep, before anything is
// written: the script is no folder, replaces no input (the scene file, its
// pictures, this program) and no output of the sweep (the summary, the
// montage, a task's log, anything in a run's folder), and its folder takes
// it; --out (given as the user wrote it) names a folder the tasks' logs can
// go to. Returns why the script cannot be written, or nothing.
std::optional<std::string> checkSlurmScript(const Sweep& sweep, const std::string& path, const std::string& given);

// Run numbers as Slurm's --array takes them: "1-4", "2,5-7".
std::string slurmArrayRange(const std::vector<std::size_t>& tasks);

// text quoted for a POSIX shell: as it is when it holds only characters no
// shell treats specially, else in single quotes (a quote inside as '\'').
std::string shellQuote(const std::string& text);

// One shell command line for a run: its folder is made, then the program runs.
std::string sweepShellCommand(const std::string& program, const std::string& folder,
                              const std::vector<std::string>& arguments);

// --print-commands and --slurm: the runs (with --resume the unfinished ones)
// printed as shell commands and written as an array script. Returns the exit
// status.
int printCommands(const Sweep& sweep, const SweepRequest& request, const SweepContext& context);

// --task K: run K alone, as one task of an array does. A finished run is left
// as it is (if it is this sweep's), an unfinished one goes on from its
// checkpoint or starts again. Returns the run's exit status.
int runTask(const Sweep& sweep, const SweepRequest& request, const SweepContext& context);

}  // namespace nebrix::cli
