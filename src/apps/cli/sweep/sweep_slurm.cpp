#include "sweep_slurm.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <stdexcept>

#include "nebrix/cli/exit_codes.hpp"
#include "nebrix/core/printable.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/path_names.hpp"
#include "sweep_records.hpp"
#include "sweep_runs.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

namespace {

// Characters that neither a shell nor sbatch's reading of an #SBATCH line
// takes as anything but themselves.
bool plainCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
           c == '-' || c == '_' || c == '/' || c == '=' || c == ',' || c == ':' || c == '@' || c == '%';
}

// The program always in quotes: a plain word with '=' in it would be read as
// a variable's assignment in the place of a command.
std::string quotedProgram(const std::string& program) {
    std::string quoted = shellQuote(program);
    if (quoted.front() != '\'') {
        quoted.insert(quoted.begin(), '\'');
        quoted.push_back('\'');
    }
    return quoted;
}

// The sweep's own arguments, as a task of an array script gives them again.
std::vector<std::string> taskArguments(const Sweep& sweep, const SweepRequest& request) {
    std::vector<std::string> args = {"sweep", sweep.scene};
    for (const std::string& vary : request.vary) args.insert(args.end(), {"--vary", vary});
    args.insert(args.end(), {"--out", sweep.out});
    if (request.checkpointEvery > 0) args.insert(args.end(), {"--checkpoint-every", std::to_string(request.checkpointEvery)});
    return args;
}

// The cores a task asks for: the threads its run takes, as the run itself
// read them (its command line over the scene file), so that "0x10" or a
// scene's own threads ask for what the run will use.
int coresOf(const Sweep& sweep, const std::vector<Start>& starts) {
    int cores = 1;
    for (const Start& start : starts) cores = std::max(cores, sweep.checks[start.run].request.threads);
    return cores;
}

// A file name as the value of an #SBATCH directive, which sbatch splits at
// blanks and ends at an unquoted '#': in double quotes (a '"' inside as \")
// unless every character is plain. '%' is Slurm's file-name patterns' to
// double; see slurmPattern.
std::string directiveValue(const std::string& text) {
    if (!text.empty() && std::all_of(text.begin(), text.end(), plainCharacter)) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// A name in a Slurm file-name pattern: every '%' as "%%", so that none starts
// a replacement ("%A", "%5a").
std::string slurmPattern(const std::string& name) {
    std::string pattern;
    for (char c : name) {
        if (c == '%') pattern += '%';
        pattern += c;
    }
    return pattern;
}

}  // namespace

std::optional<std::string> checkSlurmLogFolder(const std::string& folder) {
    for (const char c : folder) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') return std::string("holds a newline, which would end the #SBATCH line");
        if (c == '\r') return std::string("holds a carriage return, which an #SBATCH line cannot hold");
        if (c == '\t') return std::string("holds a tab, which an #SBATCH line cannot hold");
        if (byte < 0x20 || byte == 0x7f) {
            char text[8];
            std::snprintf(text, sizeof text, "0x%02x", byte);
            return "holds the control character " + std::string(text) + ", which an #SBATCH line cannot hold";
        }
        if (c == '\\')
            return std::string("holds a backslash, which turns off Slurm's file-name patterns (every task's log "
                               "would be one file)");
    }
    return std::nullopt;
}

std::optional<std::string> checkSlurmScript(const Sweep& sweep, const std::string& path, const std::string& given) {
    if (auto why = checkSlurmLogFolder(sweep.out))
        return "--slurm: the tasks' logs go to --out " + given + ", which " + *why + "; choose another --out.";
    const std::string what = "--slurm " + path;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return what + " is a folder, not a file.";
    struct Input {
        const char* what;
        std::string path;
    };
    std::vector<Input> inputs = {{"the scene file", sweep.scene}, {"this program", sweep.program}};
    // Only numbers differ between runs: their pictures are the first's.
    const Scene& scene = sweep.checks[sweep.chosen.front()].scene;
    inputs.push_back({"the source picture", scene.sourcePath});
    inputs.push_back({"the target picture", scene.targetPath});
    for (const TimedTarget& target : scene.laterTargets) inputs.push_back({"the target picture", target.picturePath});
    for (const Input& input : inputs)
        if (!input.path.empty() && sameFile(path, input.path)) return what + " would overwrite " + input.what + ".";

    // The sweep's own files, by where the script's bytes would really go
    // (links followed, as the writer follows them).
    const fs::path script = fs::weakly_canonical(fs::absolute(path, ec), ec);
    const fs::path out = fs::weakly_canonical(sweep.out, ec);
    const fs::path inside = script.lexically_relative(out);
    if (!inside.empty() && *inside.begin() != "..") {
        const std::string first = inside.begin()->string();
        if (first == ".") return what + " is the --out folder.";
        for (const SweepRun& run : sweep.runs)
            if (first == run.folderName)
                return what + " lies in the folder of the run " + first + ", which the run writes; choose another name.";
        if (std::next(inside.begin()) == inside.end()) {
            if (first == kSummaryName) return what + " would overwrite the sweep's summary.";
            if (first == kMontageName) return what + " would overwrite the sweep's montage.";
            if (first.rfind("slurm-", 0) == 0 && first.size() >= 10 && first.compare(first.size() - 4, 4, ".log") == 0)
                return what + " has the name of a task's log in --out, which Slurm writes; choose another name.";
        }
    }
    // A script beside the runs goes into the --out folder, which the sweep
    // makes first (and checkOutFolder found it can).
    if (script.parent_path() == out && !fs::exists(out, ec)) return std::nullopt;
    if (auto why = checkWritable(path)) return what + ": " + *why + ".";
    return std::nullopt;
}

std::string slurmArrayRange(const std::vector<std::size_t>& tasks) {
    std::string range;
    for (std::size_t k = 0; k < tasks.size();) {
        std::size_t last = k;
        while (last + 1 < tasks.size() && tasks[last + 1] == tasks[last] + 1) ++last;
        if (!range.empty()) range += ',';
        range += std::to_string(tasks[k]);
        if (last > k) {
            range += '-';
            range += std::to_string(tasks[last]);
        }
        k = last + 1;
    }
    return range;
}

std::string slurmArrayScript(const std::string& program, const std::vector<std::string>& sweepArguments,
                             const std::vector<std::string>& renderOptions, const std::vector<std::size_t>& tasks,
                             const std::string& logFolder, int cpusPerTask) {
    std::string script = "#!/bin/sh\n";
    script += "#SBATCH --job-name=nebrix-sweep\n";
    script += "#SBATCH --array=" + slurmArrayRange(tasks) + "\n";
    script += "#SBATCH --ntasks=1\n";
    script += "#SBATCH --cpus-per-task=" + std::to_string(cpusPerTask) + "\n";
    // %A the job, %a the run number: a log per run, named after it.
    if (auto why = checkSlurmLogFolder(logFolder)) throw std::invalid_argument("the tasks' log folder " + *why);
    script += "#SBATCH --output=" + directiveValue((fs::path(slurmPattern(logFolder)) / "slurm-%A_%a.log").string()) + "\n";
    // A preempted task is queued again; its run goes on from its checkpoint.
    script += "#SBATCH --requeue\n";
    script += "#SBATCH --open-mode=append\n";
    script += "\n";
    script += "# One run of the sweep per task, SLURM_ARRAY_TASK_ID its number (as\n"
              "# --print-commands lists them). The task names its run in the log, goes on\n"
              "# from the run's checkpoint when there is one and leaves a finished run as it\n"
              "# is. Clusters limit the array's indices (MaxArraySize, 1001 by default).\n";
    std::string line = "exec ";
    line += quotedProgram(program);
    for (const std::string& argument : sweepArguments) {
        line += ' ';
        line += shellQuote(argument);
    }
    line += " --task \"$SLURM_ARRAY_TASK_ID\"";
    if (!renderOptions.empty()) {
        line += " --";
        for (const std::string& option : renderOptions) {
            line += ' ';
            line += shellQuote(option);
        }
    }
    script += line;
    script += '\n';
    return script;
}

std::string shellQuote(const std::string& text) {
    bool plain = !text.empty();
    for (char c : text)
        if (!plainCharacter(c)) plain = false;
    if (plain) return text;
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

std::string sweepShellCommand(const std::string& program, const std::string& folder,
                              const std::vector<std::string>& arguments) {
    std::string line = "mkdir -p -- ";
    line += shellQuote(folder);
    line += " && ";
    line += quotedProgram(program);
    for (const std::string& argument : arguments) {
        line += ' ';
        line += shellQuote(argument);
    }
    return line;
}

int printCommands(const Sweep& sweep, const SweepRequest& request, const SweepContext& context) {
    const std::vector<Start> starts = scheduled(sweep);
    if (!request.slurmPath.empty()) {
        std::vector<std::size_t> tasks;
        for (const Start& start : starts) tasks.push_back(start.run + 1);
        if (tasks.empty()) {
            context.err << "nebrix-render sweep: every run has finished; no Slurm script was written.\n";
            return kExitDone;
        }
        std::error_code ec;
        fs::create_directories(sweep.out, ec);  // where the tasks' logs go
        if (ec) {
            context.err << "nebrix-render sweep: --out " << printable(request.outFolder)
                        << ": cannot create the folder: " << ec.message() << ".\n";
            return kExitOutputFailed;
        }
        const std::string script = slurmArrayScript(sweep.program, taskArguments(sweep, request), sweep.options.renderOptions,
                                                    tasks, sweep.out, coresOf(sweep, starts));
        if (auto why = writeFileAtomically(request.slurmPath, script)) {
            context.err << "nebrix-render sweep: " << printable(*why) << '\n';
            return kExitOutputFailed;
        }
        context.out << "wrote " << request.slurmPath << ": an array of " << tasks.size()
                    << (tasks.size() == 1 ? " task" : " tasks") << " (" << slurmArrayRange(tasks)
                    << "), one run each; submit it with sbatch\n";
    }
    if (request.printCommands)
        for (const Start& start : starts) {
            const SweepRunFiles files = sweepRunFiles(sweep.out, sweep.runs[start.run]);
            context.out << sweepShellCommand(sweep.program, files.folder, runArguments(sweep, start.run, start.how))
                        << '\n';
        }
    return context.out.flush() ? kExitDone : kExitOutputFailed;
}

int runTask(const Sweep& sweep, const SweepRequest& request, const SweepContext& context) {
    const std::size_t k = sweep.chosen.front();
    std::string name = "[";
    name += std::to_string(k + 1) + "/" + std::to_string(sweep.runs.size()) + "] " + sweep.runs[k].folderName;
    std::error_code ec;
    if (fs::exists(sweep.out, ec) && !fs::is_directory(sweep.out, ec)) {
        context.err << "nebrix-render sweep: --out " << printable(request.outFolder) << " is not a folder.\n";
        return kExitBadInput;
    }
    const std::vector<Start> starts = startsOf(sweep);
    if (starts.empty()) {
        if (auto why = checkRunMatches(sweep, k)) {
            context.err << "nebrix-render sweep: " << printable(*why)
                        << " --overwrite renders it again.\n";
            return kExitBadInput;
        }
        context.out << name << ": finished already" << std::endl;
        return kExitDone;
    }
    fs::create_directories(sweep.out, ec);
    if (ec) {
        context.err << "nebrix-render sweep: --out " << printable(request.outFolder)
                    << ": cannot create the folder: " << ec.message() << ".\n";
        return kExitOutputFailed;
    }
    if (!request.quiet && starts.front().how == RunStart::New) context.out << name << ": starting" << std::endl;
    std::vector<int> statuses;
    runAll(sweep, starts, 1, request.quiet, context, statuses);
    return statuses[k] < 0 ? kExitInterrupted : statuses[k];
}

}  // namespace nebrix::cli
