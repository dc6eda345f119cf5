/*
 * Turns --vary texts into axes, expands the axes into runs, and builds each run's paths, its
 * renderer arguments and the shell or Slurm text that starts it. Everything is computed from the
 * arguments as strings; no folder is made and no process started. The parsed axes feed the later
 * steps: sweepRuns combines them, checkRenderOptions reserves their options, and sweepRunArguments
 * pairs them by index with a run's values. Checks answer with the reason for a refusal, and
 * nullopt means the input is accepted.
 */
#include "sweep_plan.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "nebrix/cli/sweep.hpp"

namespace nebrix::cli {

namespace {

// Long enough for any number written plainly; a longer value is a slip.
constexpr std::size_t kMaxValueLength = 32;

// These keys go through strtoll in readNumber, so "2.5" or "1e3" is refused for them though vf
// would take either.
bool isIntegerKey(const std::string& key) { return key == "N" || key == "steps" || key == "every"; }

// Spelled-out ranges keep the answer independent of the locale. Folder names and shellQuote both
// rest on this set, so a character added to it also goes unquoted into shell lines.
bool safeCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
           c == '-';
}

// The value as a number of the key's kind: an integer for counts, a finite
// decimal number otherwise. Returns why it is not one, or nothing.
std::optional<std::string> readNumber(const std::string& key, const std::string& value, double& number) {
    // strtoll and strtod set errno on a range error but do not clear it on success, so an old
    // ERANGE would refuse a good value.
    errno = 0;
    char* end = nullptr;
    if (isIntegerKey(key)) {
        const long long n = std::strtoll(value.c_str(), &end, 10);
        // Parsing must reach the end of the text: "12x" stops at the x and is refused. An empty
        // value would pass as 0, so parseAxis has to turn it away first.
        if (end != value.c_str() + value.size() || errno == ERANGE) return std::string("is not a whole number");
        number = static_cast<double>(n);
        return std::nullopt;
    }
    // Not hexadecimal, not "inf" or "nan": strtod would take them.
    for (char c : value)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E'))
            return std::string("is not a number");
    number = std::strtod(value.c_str(), &end);
    // "1e5" passes; "1e" and "1-2" stop before their end, and "1e999" overflows.
    if (end != value.c_str() + value.size() || errno == ERANGE || !std::isfinite(number))
        return std::string("is not a number");
    return std::nullopt;
}

// Needs a fresh axis: values are appended to it, and an option left empty is what marks the key as
// unknown.
std::optional<std::string> parseAxis(const std::string& text, SweepAxis& axis) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos)
        return "--vary '" + text + "' must be KEY=VALUE,VALUE,... (for example vf=1,3,8).";
    axis.key = text.substr(0, eq);
    for (const auto& [key, option] : sweepKeys())
        if (key == axis.key) axis.option = option;
    if (axis.option.empty()) {
        std::string known;
        for (const auto& entry : sweepKeys()) known += (known.empty() ? "" : ", ") + entry.first;
        return "--vary '" + text + "': '" + axis.key + "' is not a parameter a sweep can vary (" + known + ").";
    }
    // The split is at the first '='. A second one stays in the value, so "vf=1=2" fails the
    // character check on "1=2".
    const std::string list = text.substr(eq + 1);
    std::vector<double> numbers;
    std::size_t start = 0;
    while (true) {
        // For "1,3,8" start goes 0, 2, 4. With a trailing comma, as in "1,3,", start ends equal to
        // the list's length, where substr still yields an empty string, so the slip is reported as
        // an empty value.
        const std::size_t comma = list.find(',', start);
        const std::string value = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (value.empty()) return "--vary '" + text + "' has an empty value.";
        if (value.size() > kMaxValueLength)
            return "--vary " + axis.key + ": the value '" + value.substr(0, kMaxValueLength) + "...' is too long.";
        for (char c : value)
            if (!safeCharacter(c))
                return "--vary " + axis.key + ": the value '" + value +
                       "' may hold only digits, letters, '.', '+' and '-' (it becomes a folder name).";
        double number = 0.0;
        if (auto why = readNumber(axis.key, value, number)) return "--vary " + axis.key + ": '" + value + "' " + *why + ".";
        // Repeats are found by number, not by text: "1" and "1.0" would make two folders for the
        // same run. numbers and axis.values grow together, so index k names the earlier spelling.
        for (std::size_t k = 0; k < numbers.size(); ++k)
            if (numbers[k] == number)
                return "--vary " + axis.key + ": '" + value + "' repeats '" + axis.values[k] + "'.";
        numbers.push_back(number);
        // The text is kept as typed, so folder names and command lines carry the user's spelling
        // and no rounding.
        axis.values.push_back(value);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return std::nullopt;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. A new key
// that is a count must be added to isIntegerKey as well.
const std::vector<std::pair<std::string, std::string>>& sweepKeys() {
    static const std::vector<std::pair<std::string, std::string>> keys = {
        {"vf", "--vf"}, {"vd", "--vd"},       {"vg", "--vg"},       {"sigma", "--sigma"},
        {"dt", "--dt"}, {"N", "--N"},         {"steps", "--steps"}, {"every", "--every"}};
    return keys;
}

// After a refusal axes still holds the axes accepted before it, so use it only when nothing is
// returned.
std::optional<std::string> parseSweepAxes(const std::vector<std::string>& vary, std::vector<SweepAxis>& axes) {
    axes.clear();
    if (vary.empty()) return std::string("give at least one --vary KEY=VALUE,VALUE,...");
    long long runs = 1;
    for (const std::string& text : vary) {
        SweepAxis axis;
        if (auto why = parseAxis(text, axis)) return why;
        for (const SweepAxis& earlier : axes)
            if (earlier.key == axis.key) return "--vary " + axis.key + " is given twice; list all its values in one.";
        // Checking after each axis keeps the product within kMaxSweepRuns before the next
        // multiplication, instead of letting a long list of axes grow it unchecked.
        runs *= static_cast<long long>(axis.values.size());
        if (runs > kMaxSweepRuns)
            return "the sweep would make more than " + std::to_string(kMaxSweepRuns) + " runs; split it.";
        axes.push_back(std::move(axis));
    }
    return std::nullopt;
}

// Starts from one empty run and lengthens every run by each value of the next axis. With vf=1,3
// and sigma=2,4 the list becomes vf=1, vf=3, then vf=1_sigma=2, vf=1_sigma=4, vf=3_sigma=2,
// vf=3_sigma=4.
std::vector<SweepRun> sweepRuns(const std::vector<SweepAxis>& axes) {
    std::vector<SweepRun> runs(1);
    for (const SweepAxis& axis : axes) {
        std::vector<SweepRun> next;
        for (const SweepRun& run : runs)
            for (const std::string& value : axis.values) {
                SweepRun longer = run;
                longer.values.emplace_back(axis.key, value);
                // Parsed values hold neither '_' nor '=' and do not repeat within an axis, so each
                // combination gets a folder of its own.
                longer.folderName += (longer.folderName.empty() ? "" : "_") + axis.key + "=" + value;
                next.push_back(std::move(longer));
            }
        runs = std::move(next);
    }
    // Without axes the empty starting run would be left over, with no folder name; no runs are
    // returned instead.
    return axes.empty() ? std::vector<SweepRun>{} : runs;
}

// The values fill SweepRunFiles by position. All its members are strings, so a changed order would
// still compile and send outputs to the wrong files.
SweepRunFiles sweepRunFiles(const std::string& outFolder, const SweepRun& run) {
    const std::filesystem::path folder = std::filesystem::path(outFolder) / run.folderName;
    return {folder.string(),
            (folder / "metrics.csv").string(),
            (folder / "scene.toml").string(),
            (folder / "density.npy").string(),
            (folder / "frames").string(),
            (folder / "frames" / "checkpoint.nbxc").string(),
            (folder / "run.csv").string()};
}

std::optional<std::string> checkRenderOptions(const std::vector<std::string>& options,
                                              const std::vector<SweepAxis>& axes) {
    std::vector<std::string> theSweeps = {"--config",       "--out",           "--video",      "--metrics",
                                          "--plot",         "--contact-sheet", "--dump-density", "--save-scene",
                                          "--overwrite"};
    // A parameter is reserved only while it is varied: with --vary vf=1,3 the option --vf is
    // refused, but --sigma may still be given to all runs.
    for (const SweepAxis& axis : axes) theSweeps.push_back(axis.option);
    for (const std::string& option : options) {
        // "--out DIR" and "--out=DIR" alike; a value is never taken for an option.
        const std::string name = option.substr(0, option.find('='));
        for (const std::string& taken : theSweeps)
            if (name == taken)
                return "the render option " + taken + " is the sweep's to set for each run; leave it out after --.";
        if (name == "--checkpoint-every" || name == "--resume")
            return "the render option " + name + " is the sweep's own: give it before --, where every run takes it.";
    }
    return std::nullopt;
}

namespace {

// The program always in quotes: a plain word with '=' in it would be read as
// a variable's assignment in the place of a command.
std::string quotedProgram(const std::string& program) {
    // shellQuote never returns an empty string, so front() is valid. A plain result contains no
    // quote, so wrapping it is enough: a=b/prog becomes 'a=b/prog'.
    std::string quoted = shellQuote(program);
    if (quoted.front() != '\'') {
        quoted.insert(quoted.begin(), '\'');
        quoted.push_back('\'');
    }
    return quoted;
}

}  // namespace

// The arguments come back unquoted, one per element; sweepShellCommand quotes them when a shell
// line is wanted.
std::vector<std::string> sweepRunArguments(const std::string& scenePath, const SweepRun& run,
                                           const std::vector<SweepAxis>& axes, const SweepRunFiles& files,
                                           const SweepRunOptions& options, RunStart start) {
    const SceneExtraOutputs& extra = options.extra;
    std::vector<std::string> args = {"--config", scenePath, "--quiet"};
    args.insert(args.end(), options.renderOptions.begin(), options.renderOptions.end());
    // Pairing is by index, so run must come from sweepRuns with these same axes. For vf=1 this
    // adds "--vf" and "1".
    for (std::size_t k = 0; k < run.values.size() && k < axes.size(); ++k) {
        args.push_back(axes[k].option);
        args.push_back(run.values[k].second);
    }
    const std::filesystem::path folder(files.folder);
    args.insert(args.end(), {"--metrics", files.metrics, "--save-scene", files.scene, "--dump-density", files.dump});
    // The checkpoint path lies inside the frames' folder, so checkpoints need --out even when the
    // scene asks for no frames.
    if (extra.frames || options.checkpointEvery > 0) args.insert(args.end(), {"--out", files.frames});
    if (!extra.videoExtension.empty()) args.insert(args.end(), {"--video", (folder / ("video" + extra.videoExtension)).string()});
    if (!extra.plotExtension.empty()) args.insert(args.end(), {"--plot", (folder / ("plot" + extra.plotExtension)).string()});
    if (extra.contactSheet) args.insert(args.end(), {"--contact-sheet", (folder / "contact-sheet.png").string()});
    if (options.checkpointEvery > 0) args.insert(args.end(), {"--checkpoint-every", std::to_string(options.checkpointEvery)});
    // Resuming takes precedence, so --resume and --overwrite are not added together even when
    // options.overwrite is set.
    if (start == RunStart::Resume) args.push_back("--resume");
    else if (options.overwrite || start == RunStart::Again) args.push_back("--overwrite");
    return args;
}

// Joins neighbours that rise by one: for 2, 5, 6, 7 the first pass writes "2", the second runs
// last on to the 7 and adds ",5-7". Tasks should be ascending, since out of order they are not
// joined; no tasks give an empty string.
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
    // sbatch stops reading #SBATCH lines at the first command, so they must all come before the
    // exec line.
    std::string script = "#!/bin/sh\n";
    script += "#SBATCH --job-name=nebrix-sweep\n";
    script += "#SBATCH --array=" + slurmArrayRange(tasks) + "\n";
    script += "#SBATCH --ntasks=1\n";
    script += "#SBATCH --cpus-per-task=" + std::to_string(cpusPerTask) + "\n";
    // %A the job, %a the run number: a log per run, named after it.
    script += "#SBATCH --output=" + (std::filesystem::path(logFolder) / "slurm-%A_%a.log").string() + "\n";
    // A preempted task is queued again; its run goes on from its checkpoint.
    script += "#SBATCH --requeue\n";
    // Appending keeps the log of the earlier attempt when a requeued task starts again.
    script += "#SBATCH --open-mode=append\n";
    script += "\n";
    script += "# One run of the sweep per task, SLURM_ARRAY_TASK_ID its number (as\n"
              "# --print-commands lists them). The task names its run in the log, goes on\n"
              "# from the run's checkpoint when there is one and leaves a finished run as it\n"
              "# is. Clusters limit the array's indices (MaxArraySize, 1001 by default).\n";
    // With exec the program takes the shell's place, so its exit status is the task's.
    std::string line = "exec ";
    line += quotedProgram(program);
    for (const std::string& argument : sweepArguments) {
        line += ' ';
        line += shellQuote(argument);
    }
    // Added without shellQuote, whose single quotes would stop the shell from expanding the
    // variable when the task runs.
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
    // An empty text must become '' or the argument would vanish from the line.
    bool plain = !text.empty();
    for (char c : text)
        if (!(safeCharacter(c) || c == '_' || c == '/' || c == '=' || c == ',' || c == ':' || c == '@' || c == '%'))
            plain = false;
    if (plain) return text;
    std::string quoted = "'";
    for (char c : text) {
        // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

std::string sweepShellCommand(const std::string& program, const std::string& folder,
                              const std::vector<std::string>& arguments) {
    // The -- keeps a folder name that starts with '-' from being read as an option, and && keeps
    // the program from starting when the folder cannot be made.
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

int montageColumns(const std::vector<SweepAxis>& axes, std::size_t runs) {
    // Axes of one value change nothing in the order; the last of the others
    // changes fastest.
    std::vector<std::size_t> counts;
    for (const SweepAxis& axis : axes)
        if (axis.values.size() > 1) counts.push_back(axis.values.size());
    // With 2, 1 and 3 values counts is 2, 3, so the grid has 3 columns and 6 runs fill two rows.
    if (counts.size() >= 2 && counts.back() <= 12) return static_cast<int>(counts.back());
    // Finds the smallest square that holds the runs: 7 runs give 3 columns, and 0 or 1 give 1.
    int columns = 1;
    while (static_cast<std::size_t>(columns) * static_cast<std::size_t>(columns) < runs) ++columns;
    return columns;
}

}  // namespace nebrix::cli
