#include "nebrix/cli/sweep.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "nebrix/cli/command_line.hpp"
#include "nebrix/cli/exit_codes.hpp"
#include "nebrix/cli/video_pipe.hpp"
#include "nebrix/core/limits.hpp"
#include "nebrix/core/printable.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/npy_file.hpp"
#include "nebrix/io/path_names.hpp"
#include "nebrix/io/png_file.hpp"
#include "nebrix/render/frame_drawing.hpp"
#include "nebrix/render/montage.hpp"
#include "nebrix/scene/scene_source.hpp"
#include "options.hpp"
#include "scene_request.hpp"
#include "sweep_plan.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSummaryName = "summary.csv";
constexpr const char* kMontageName = "montage.png";

struct Sweep {
    std::vector<SweepAxis> axes;
    std::vector<SweepRun> runs;
    std::string scene;    // absolute, as every run is given it
    std::string out;      // absolute
    std::string program;  // this program, which every run is
    SceneExtraOutputs extra;
    bool overwrite = false;
    std::vector<std::string> renderOptions;  // after "--": given to every run
};

struct Outcome {
    bool started = false;
    int status = -1;
    double seconds = -1.0;
};

std::string programPath() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    return path;
}

std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One run's command line read as the run itself will read it, and the scene
// it gives checked as far as can be without the pictures' contents: bad
// values are refused here, before anything starts, not by every run.
std::optional<std::string> checkRun(const std::vector<std::string>& args, Scene& scene) {
    std::vector<const char*> argv = {"nebrix-render"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const Command command = parseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    if (command.kind != Command::Kind::Render) {
        std::string message = err.str();
        const std::string prefix = "nebrix-render: ";
        if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
        while (!message.empty() && message.back() == '\n') message.pop_back();
        return message.empty() ? std::string("the run's options are refused.") : message;
    }
    if (auto why = resolveScene(command.render.configPath, command.render.scene, scene)) return why;
    const RenderRequest request = withSceneOptions(command.render, scene);
    if (auto why = checkSceneNumbers(scene)) return why;
    if (request.steps < 0) return std::string("steps must not be negative.");
    if (request.every < 1) return "every must be 1 or more (got " + std::to_string(request.every) + ").";
    return std::nullopt;
}

std::optional<std::string> readablePicture(const std::string& what, const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || !std::ifstream(path, std::ios::binary))
        return "cannot read " + what + " " + path + ".";
    return std::nullopt;
}

// What the scene file itself asks to write, moved into each run's folder.
std::optional<std::string> sceneExtraOutputs(const Scene& scene, SceneExtraOutputs& extra) {
    const SceneOutputs& o = scene.outputs;
    extra.frames = o.framesFolder.has_value();
    extra.contactSheet = o.sheetPath.has_value();
    if (o.videoPath) {
        extra.videoExtension = extensionOf(*o.videoPath);
        if (!videoFormatOf(*o.videoPath)) return "the scene's video must be an .mp4 or a .gif file (got '" + *o.videoPath + "').";
        if (findExecutable("ffmpeg").empty())
            return std::string("the scene asks for a video, which needs ffmpeg; it is not installed.");
    }
    if (o.plotPath) {
        extra.plotExtension = extensionOf(*o.plotPath);
        if (extra.plotExtension != ".png" && extra.plotExtension != ".svg")
            return "the scene's plot must be a .png or an .svg file (got '" + *o.plotPath + "').";
    }
    return std::nullopt;
}

std::optional<std::string> prepare(const SweepRequest& request, Sweep& sweep) {
    if (request.jobs < 1 || request.jobs > kMaxSweepJobs)
        return "--jobs must be 1 to " + std::to_string(kMaxSweepJobs) + " (got " + std::to_string(request.jobs) + ").";
    if (request.collect && request.printCommands) return std::string("--collect and --print-commands exclude each other.");
    if (auto why = parseSweepAxes(request.vary, sweep.axes)) return why;
    if (auto why = checkRenderOptions(request.renderOptions, sweep.axes)) return why;
    sweep.renderOptions = request.renderOptions;
    sweep.runs = sweepRuns(sweep.axes);
    std::error_code ec;
    if (!fs::is_regular_file(request.scenePath, ec)) return "the scene " + request.scenePath + " is not a file.";
    sweep.scene = absolutePath(request.scenePath);
    sweep.out = absolutePath(request.outFolder);
    sweep.overwrite = request.overwrite;
    sweep.program = programPath();
    if (sweep.program.empty()) return std::string("cannot find this program's own file to run it again.");

    Scene file;
    if (auto why = resolveScene(sweep.scene, {}, file)) return why;
    if (auto why = sceneExtraOutputs(file, sweep.extra)) return why;
    for (std::size_t k = 0; k < sweep.runs.size(); ++k) {
        const SweepRun& run = sweep.runs[k];
        Scene scene;
        if (auto why = checkRun(sweepRunArguments(sweep.scene, run, sweep.axes, sweepRunFiles(sweep.out, run),
                                                  sweep.extra, sweep.overwrite, sweep.renderOptions),
                                scene))
            return "the run " + run.folderName + ": " + *why;
        if (k > 0) continue;  // only numbers differ between runs: the pictures are the same
        if (auto why = readablePicture("the source picture", scene.sourcePath)) return why;
        if (auto why = readablePicture("the target picture", scene.targetPath)) return why;
        for (const TimedTarget& t : scene.laterTargets)
            if (auto why = readablePicture("the target picture", t.picturePath)) return why;
    }
    return std::nullopt;
}

// The --out folder: a folder that takes new files, or one that can be made;
// what an earlier sweep left in it (the summary, the montage, a run's folder)
// is replaced only with --overwrite, and a file of a run folder's name never.
std::optional<std::string> checkOutFolder(const Sweep& sweep, const std::string& given) {
    std::error_code ec;
    if (!fs::exists(sweep.out, ec)) {
        fs::path ancestor = fs::path(sweep.out);
        while (!ancestor.empty() && !fs::exists(ancestor, ec) && ancestor != ancestor.parent_path())
            ancestor = ancestor.parent_path();
        if (!fs::is_directory(ancestor, ec)) return "--out " + given + ": " + ancestor.string() + " is not a folder.";
        if (auto why = probeWritableFolder(ancestor.string())) return "--out " + given + ": " + *why + ".";
        return std::nullopt;
    }
    if (!fs::is_directory(sweep.out, ec)) return "--out " + given + " is not a folder.";
    if (auto why = probeWritableFolder(sweep.out)) return "--out " + given + ": " + *why + ".";
    std::vector<std::string> earlier;
    for (const char* name : {kSummaryName, kMontageName})
        if (fs::exists(fs::path(sweep.out) / name, ec)) earlier.push_back(name);
    for (const SweepRun& run : sweep.runs) {
        const fs::path folder = fs::path(sweep.out) / run.folderName;
        if (!fs::exists(fs::symlink_status(folder, ec))) continue;
        if (!fs::is_directory(folder, ec))
            return "--out " + given + " holds a file named " + run.folderName + ", where a run's folder goes.";
        earlier.push_back(run.folderName);
    }
    if (!earlier.empty() && !sweep.overwrite)
        return "--out " + given + " already holds an earlier sweep (" + earlier.front() +
               (earlier.size() > 1 ? ", ..." : "") + "); pass --overwrite to replace it or choose another folder.";
    return std::nullopt;
}

// Starts one run: this program again, from an argument vector (no shell),
// in a process group of its own so that a Ctrl-C reaches the sweep alone,
// which then stops the runs itself. A run outlives no sweep: it is told to
// stop when the sweep dies.
pid_t startRun(const Sweep& sweep, const std::vector<std::string>& args) {
    std::vector<std::string> storage = {sweep.program};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The child: only calls that are safe between fork and exec.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(kExitInterrupted);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);  // the run's result line; the sweep prints its own
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

int exitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return 1;
}

std::string describeSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// Runs every run, --jobs at once. Returns false when a stop was asked for:
// the running runs were told to stop and have ended.
bool runAll(const Sweep& sweep, int jobs, bool quiet, const SweepContext& context, std::vector<Outcome>& outcomes) {
    using Clock = std::chrono::steady_clock;
    outcomes.assign(sweep.runs.size(), Outcome{});
    std::map<pid_t, std::pair<std::size_t, Clock::time_point>> running;
    std::size_t next = 0, finished = 0;
    int stopsPassed = 0;
    auto stops = [&] { return context.stopRequested ? static_cast<int>(*context.stopRequested) : 0; };
    while (next < sweep.runs.size() || !running.empty()) {
        if (stops() > stopsPassed) {
            // Each request is passed on, so that a second one ends what a run waits for.
            stopsPassed = stops();
            // A run that was stopped (Ctrl-Z, SIGSTOP) is woken to hear it.
            for (const auto& entry : running) {
                ::kill(entry.first, SIGTERM);
                ::kill(entry.first, SIGCONT);
            }
        }
        while (stopsPassed == 0 && next < sweep.runs.size() && running.size() < static_cast<std::size_t>(jobs)) {
            const SweepRun& run = sweep.runs[next];
            const SweepRunFiles files = sweepRunFiles(sweep.out, run);
            std::error_code ec;
            fs::create_directories(files.folder, ec);
            outcomes[next].started = true;
            const pid_t pid = ec ? -1 : startRun(sweep, sweepRunArguments(sweep.scene, run, sweep.axes, files, sweep.extra, sweep.overwrite, sweep.renderOptions));
            if (pid < 0) {
                context.err << "nebrix-render sweep: cannot start the run " << run.folderName << ": "
                            << (ec ? ec.message() : std::string(std::strerror(errno))) << '\n';
                outcomes[next].status = 127;
                outcomes[next].seconds = 0.0;
                ++finished;
            } else {
                running[pid] = {next, Clock::now()};
            }
            ++next;
        }
        if (running.empty()) {
            if (stopsPassed > 0) break;
            continue;
        }
        int waitStatus = 0;
        const pid_t pid = ::waitpid(-1, &waitStatus, WNOHANG);
        if (pid > 0) {
            const auto it = running.find(pid);
            if (it == running.end()) continue;
            Outcome& outcome = outcomes[it->second.first];
            outcome.status = exitStatusOf(waitStatus);
            outcome.seconds = std::chrono::duration<double>(Clock::now() - it->second.second).count();
            ++finished;
            if (!quiet)
                context.out << "[" << finished << "/" << sweep.runs.size() << "] "
                            << sweep.runs[it->second.first].folderName << ": "
                            << (stopsPassed > 0 && outcome.status == kExitInterrupted
                                    ? std::string("stopped")
                                    : (outcome.status == 0 ? "done" : "failed (status " + std::to_string(outcome.status) + ")") +
                                          " in " + describeSeconds(outcome.seconds) + " s")
                            << std::endl;
            running.erase(it);
        } else if (pid < 0 && errno != EINTR) {
            break;  // no children left to wait for: nothing more will end
        } else {
            const timespec pause{0, 20'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
    return stopsPassed == 0;
}

// What a run left in its folder.
struct RunResult {
    std::string status;  // the exit status, or why it is not known
    bool failed = true;
    std::string minL1, finalL1, minStep, seconds;
    std::optional<GreyPicture> picture;
};

// The l1 column of a metrics table: the last row's value as written, and the
// smallest (finite) value with its step.
void readMetrics(const std::string& path, RunResult& result) {
    const auto text = readWholeFile(path);
    if (!text) return;
    std::istringstream lines(*text);
    std::string line;
    std::vector<std::string> header;
    int stepColumn = -1, l1Column = -1;
    double smallest = INFINITY;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::stringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
        if (stepColumn < 0 && l1Column < 0 && header.empty()) {
            header = cells;
            for (std::size_t c = 0; c < cells.size(); ++c) {
                if (cells[c] == "step") stepColumn = static_cast<int>(c);
                if (cells[c] == "l1") l1Column = static_cast<int>(c);
            }
            if (stepColumn < 0 || l1Column < 0) return;
            continue;
        }
        if (cells.size() <= static_cast<std::size_t>(std::max(stepColumn, l1Column))) continue;
        const std::string& l1 = cells[static_cast<std::size_t>(l1Column)];
        result.finalL1 = l1;
        char* end = nullptr;
        const double value = std::strtod(l1.c_str(), &end);
        if (end != l1.c_str() && std::isfinite(value) && value < smallest) {
            smallest = value;
            result.minL1 = l1;
            result.minStep = cells[static_cast<std::size_t>(stepColumn)];
        }
    }
}

// The run's last density, from its dump, drawn as a tile.
std::optional<GreyPicture> readTile(const std::string& dumpPath) {
    const auto bytes = readWholeFile(dumpPath);
    if (!bytes) return std::nullopt;
    std::int64_t rows = 0, cols = 0;
    std::vector<double> interior;
    if (decodeNpy(*bytes, rows, cols, interior) || rows != cols || rows < 1 || rows > kMaxN) return std::nullopt;
    // Back to the solver's cell order (row 0 of the array is grid row N); the
    // boundary ring repeats its interior neighbour, which is all the drawing
    // reads of it.
    const std::int64_t N = rows, side = N + 2;
    std::vector<double> field(static_cast<std::size_t>(side * side), 0.0);
    for (std::int64_t j = 0; j < side; ++j)
        for (std::int64_t i = 0; i < side; ++i) {
            const std::int64_t row = N - std::clamp<std::int64_t>(j, 1, N);
            const std::int64_t col = std::clamp<std::int64_t>(i, 1, N) - 1;
            field[static_cast<std::size_t>(j * side + i)] = interior[static_cast<std::size_t>(row * N + col)];
        }
    return drawDensity(field, static_cast<std::int32_t>(N), kMontageTileSize, kMontageTileSize);
}

RunResult resultOf(const Sweep& sweep, const SweepRun& run, const Outcome* outcome) {
    RunResult result;
    const SweepRunFiles files = sweepRunFiles(sweep.out, run);
    readMetrics(files.metrics, result);
    std::error_code ec;
    if (outcome) {
        result.status = std::to_string(outcome->status);
        result.seconds = describeSeconds(outcome->seconds);
        result.failed = outcome->status != 0;
    } else if (!fs::is_directory(files.folder, ec)) {
        result.status = "missing";
    } else {
        // A run writes its dump only once it has done every step.
        result.failed = !fs::exists(files.dump, ec);
        result.status = result.failed ? "unfinished" : "0";
    }
    if (!result.failed) {
        result.picture = readTile(files.dump);
        if (!result.picture) {
            result.failed = true;
            result.status = "unreadable";
        }
    }
    return result;
}

std::string summaryCsv(const Sweep& sweep, const std::vector<RunResult>& results) {
    std::string csv;
    for (const SweepAxis& axis : sweep.axes) csv += axis.key + ",";
    csv += "min_l1,final_l1,min_l1_step,seconds,status\n";
    for (std::size_t k = 0; k < results.size(); ++k) {
        for (const auto& value : sweep.runs[k].values) csv += value.second + ",";
        const RunResult& r = results[k];
        csv += r.minL1 + "," + r.finalL1 + "," + r.minStep + "," + r.seconds + "," + r.status + "\n";
    }
    return csv;
}

GreyPicture sweepMontage(const Sweep& sweep, std::vector<RunResult>& results) {
    std::vector<MontageTile> tiles;
    for (std::size_t k = 0; k < results.size(); ++k) {
        std::vector<std::string> words;
        for (const auto& [key, value] : sweep.runs[k].values) words.push_back(key + "=" + value);
        MontageTile tile;
        tile.label = wrapWords(words, static_cast<std::size_t>(montageLabelCharacters()));
        RunResult& r = results[k];
        if (r.failed) {
            const bool numeric = !r.status.empty() && r.status.find_first_not_of("0123456789") == std::string::npos;
            tile.label.push_back(numeric ? "FAILED: STATUS " + r.status : "FAILED: " + r.status);
        } else {
            char text[48];
            std::snprintf(text, sizeof text, "L1 %.4g", std::strtod(r.finalL1.c_str(), nullptr));
            tile.label.push_back(r.finalL1.empty() ? "L1 ?" : text);
            tile.picture = std::move(r.picture);
        }
        tiles.push_back(std::move(tile));
    }
    return montage(tiles, montageColumns(sweep.axes, tiles.size()));
}

// Writes the summary and the montage from the runs' folders. Returns the exit status.
int finish(const Sweep& sweep, const std::vector<Outcome>* outcomes, const std::string& given,
           const SweepContext& context) {
    std::vector<RunResult> results;
    std::vector<std::string> failed;
    for (std::size_t k = 0; k < sweep.runs.size(); ++k) {
        results.push_back(resultOf(sweep, sweep.runs[k], outcomes ? &(*outcomes)[k] : nullptr));
        if (results.back().failed) failed.push_back(sweep.runs[k].folderName + " (" + results.back().status + ")");
    }
    // What a sweep killed while writing these left behind.
    removeStaleTemporaries(sweep.out, [](const std::string& name) { return name == kSummaryName || name == kMontageName; });
    const std::string summary = (fs::path(sweep.out) / kSummaryName).string();
    const std::string picture = (fs::path(sweep.out) / kMontageName).string();
    if (auto why = writeFileAtomically(summary, summaryCsv(sweep, results))) {
        context.err << "nebrix-render sweep: " << printable(*why) << '\n';
        return kExitOutputFailed;
    }
    if (auto why = writePng(picture, sweepMontage(sweep, results))) {
        context.err << "nebrix-render sweep: " << printable(*why) << '\n';
        return kExitOutputFailed;
    }
    const std::string where = (fs::path(given) / kSummaryName).string();
    context.out << "wrote " << where << " and " << (fs::path(given) / kMontageName).string() << " ("
                << sweep.runs.size() << (sweep.runs.size() == 1 ? " run)\n" : " runs)\n");
    if (failed.empty()) return kExitDone;
    std::string list;
    for (std::size_t k = 0; k < failed.size() && k < 5; ++k) list += (k ? ", " : "") + failed[k];
    if (failed.size() > 5) list += ", ...";
    context.err << "nebrix-render sweep: " << failed.size() << " of " << sweep.runs.size()
                << " runs failed: " << printable(list) << "; see " << printable(where) << ".\n";
    return kExitSomeRunsFailed;
}

}  // namespace

int runSweep(const SweepRequest& request, const SweepContext& context) {
    auto fail = [&](const std::string& message) {
        context.err << "nebrix-render sweep: " << printable(message) << '\n';
        return kExitBadInput;
    };
    Sweep sweep;
    if (auto why = prepare(request, sweep)) return fail(*why);

    if (request.collect) {
        std::error_code ec;
        if (!fs::is_directory(sweep.out, ec)) return fail("--out " + request.outFolder + " is not a sweep's folder.");
        if (auto why = probeWritableFolder(sweep.out)) return fail("--out " + request.outFolder + ": " + *why + ".");
        return finish(sweep, nullptr, request.outFolder, context);
    }
    if (auto why = checkOutFolder(sweep, request.outFolder)) return fail(*why);
    if (request.printCommands) {
        for (const SweepRun& run : sweep.runs) {
            const SweepRunFiles files = sweepRunFiles(sweep.out, run);
            context.out << sweepShellCommand(sweep.program, files.folder,
                                             sweepRunArguments(sweep.scene, run, sweep.axes, files, sweep.extra,
                                                               sweep.overwrite, sweep.renderOptions))
                        << '\n';
        }
        return context.out.flush() ? kExitDone : kExitOutputFailed;
    }

    std::error_code ec;
    fs::create_directories(sweep.out, ec);
    if (ec) return fail("--out " + request.outFolder + ": cannot create the folder: " + ec.message() + ".");
    // An earlier sweep's summary must not stand for this one while it runs,
    // nor after it was interrupted.
    for (const char* name : {kSummaryName, kMontageName}) fs::remove(fs::path(sweep.out) / name, ec);

    std::vector<Outcome> outcomes;
    if (!runAll(sweep, request.jobs, request.quiet, context, outcomes)) {
        std::size_t done = 0;
        for (const Outcome& o : outcomes) done += o.status == 0;
        context.err << "nebrix-render sweep: interrupted; " << done << " of " << sweep.runs.size()
                    << " runs had finished. No summary was written; their folders are kept, and --collect "
                       "writes the summary from them.\n";
        return kExitInterrupted;
    }
    return finish(sweep, &outcomes, request.outFolder, context);
}

}  // namespace nebrix::cli
