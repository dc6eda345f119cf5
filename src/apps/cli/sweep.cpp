#include "nebrix/cli/sweep.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "nebrix/cli/command_line.hpp"
#include "nebrix/cli/exit_codes.hpp"
#include "nebrix/outputs/video_pipe.hpp"
#include "nebrix/core/limits.hpp"
#include "nebrix/core/printable.hpp"
#include "nebrix/core/version.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/npy_file.hpp"
#include "nebrix/io/path_names.hpp"
#include "nebrix/io/png_file.hpp"
#include "nebrix/io/scene_toml.hpp"
#include "nebrix/render/frame_drawing.hpp"
#include "nebrix/render/montage.hpp"
#include "nebrix/scene/scene_source.hpp"
#include "nebrix/outputs/frame_size.hpp"
#include "plan.hpp"
#include "save_scene.hpp"
#include "scene_request.hpp"
#include "sweep_plan.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSummaryName = "summary.csv";
constexpr const char* kMontageName = "montage.png";

// One run's command line as the run reads it, and the scene it gives.
struct RunCheck {
    bool done = false;
    RenderRequest request;
    Scene scene;
};

struct Sweep {
    std::vector<SweepAxis> axes;
    std::vector<SweepRun> runs;
    std::vector<std::size_t> chosen;  // the runs this call is about: all, or the --task one
    std::string scene;    // absolute, as every run is given it
    std::string out;      // absolute
    std::string program;  // this program, which every run is
    SweepRunOptions options;
    std::vector<RunCheck> checks;  // per run, for the chosen ones
    bool resume = false;
};

// How a run ended, as the sweep that ran it recorded in its folder (run.csv):
// its exit status and its seconds, summed over the starts that made it.
struct RunRecord {
    int status = 0;
    double seconds = 0.0;
};

std::string programPath() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    return path;
}

std::string describeSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// A file a run left, read whole when it is a regular file of at most limit
// bytes. A device, a FIFO or a link to one is refused unread: each could hold
// the sweep without end. Returns why it was not read, or nothing.
std::optional<std::string> readRunFile(const std::string& path, std::size_t limit, std::string& text) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::string(std::strerror(errno));
    struct stat info {};
    std::optional<std::string> why;
    if (::fstat(fd, &info) != 0) why = std::strerror(errno);
    else if (!S_ISREG(info.st_mode)) why = "not a regular file";
    else if (static_cast<unsigned long long>(info.st_size) > limit) why = "larger than such a file can be";
    while (!why) {
        char buffer[1 << 16];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = std::strerror(errno);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > limit) why = "larger than such a file can be";
    }
    ::close(fd);
    if (why) text.clear();
    return why;
}

std::optional<RunRecord> readRecord(const std::string& path) {
    std::string text;
    if (readRunFile(path, 4096, text)) return std::nullopt;
    RunRecord record;
    char tail = 0;
    if (text.rfind("status,seconds\n", 0) != 0 ||
        std::sscanf(text.c_str() + 15, "%d,%lf%c", &record.status, &record.seconds, &tail) != 3 || tail != '\n' ||
        !std::isfinite(record.seconds) || record.seconds < 0)
        return std::nullopt;
    return record;
}

std::optional<std::string> writeRecord(const std::string& path, const RunRecord& record) {
    return writeFileAtomically(path, "status,seconds\n" + std::to_string(record.status) + "," +
                                         describeSeconds(record.seconds) + "\n");
}

// One run's command line read as the run itself will read it, and the scene
// it gives checked as far as can be without the pictures' contents: bad
// values and options are refused here, before anything starts, not by every
// run.
std::optional<std::string> checkRun(const std::vector<std::string>& args, RunCheck& check) {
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
    if (auto why = resolveScene(command.render.configPath, command.render.scene, check.scene)) return why;
    check.request = withSceneOptions(command.render, check.scene);
    if (auto why = checkRequestOptions(check.request, check.scene)) return why;
    check.done = true;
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

std::vector<std::string> runArguments(const Sweep& sweep, std::size_t k, RunStart start = RunStart::New) {
    const SweepRun& run = sweep.runs[k];
    return sweepRunArguments(sweep.scene, run, sweep.axes, sweepRunFiles(sweep.out, run), sweep.options, start);
}

std::optional<std::string> prepare(const SweepRequest& request, Sweep& sweep) {
    if (request.jobs < 1 || request.jobs > kMaxSweepJobs)
        return "--jobs must be 1 to " + std::to_string(kMaxSweepJobs) + " (got " + std::to_string(request.jobs) + ").";
    const int modes = int(request.collect) + int(request.printCommands || !request.slurmPath.empty()) +
                      int(request.task != 0);
    if (modes > 1)
        return std::string("--collect, --print-commands (or --slurm) and --task exclude each other.");
    if (request.resume && request.overwrite)
        return std::string("--resume finishes what the runs left; --overwrite would replace it. Give one.");
    if (request.resume && request.collect) return std::string("--collect runs nothing; --resume has nothing to do there.");
    if (request.checkpointEvery < 0)
        return "--checkpoint-every must be 1 or more (got " + std::to_string(request.checkpointEvery) + ").";
    if (auto why = parseSweepAxes(request.vary, sweep.axes)) return why;
    if (auto why = checkRenderOptions(request.renderOptions, sweep.axes)) return why;
    sweep.options.renderOptions = request.renderOptions;
    sweep.options.checkpointEvery = request.checkpointEvery;
    sweep.options.overwrite = request.overwrite;
    sweep.resume = request.resume;
    sweep.runs = sweepRuns(sweep.axes);
    if (request.task != 0 && (request.task < 1 || request.task > static_cast<long long>(sweep.runs.size())))
        return "--task must be 1 to " + std::to_string(sweep.runs.size()) + ", a run of this sweep (got " +
               std::to_string(request.task) + ").";
    if (request.task != 0) sweep.chosen = {static_cast<std::size_t>(request.task - 1)};
    else
        for (std::size_t k = 0; k < sweep.runs.size(); ++k) sweep.chosen.push_back(k);
    std::error_code ec;
    if (!fs::is_regular_file(request.scenePath, ec)) return "the scene " + request.scenePath + " is not a file.";
    sweep.scene = absolutePath(request.scenePath);
    sweep.out = absolutePath(request.outFolder);
    sweep.program = programPath();
    if (sweep.program.empty()) return std::string("cannot find this program's own file to run it again.");

    Scene file;
    if (auto why = resolveScene(sweep.scene, {}, file)) return why;
    if (auto why = sceneExtraOutputs(file, sweep.options.extra)) return why;
    sweep.checks.resize(sweep.runs.size());
    bool first = true;
    for (const std::size_t k : sweep.chosen) {
        const SweepRun& run = sweep.runs[k];
        RunCheck& check = sweep.checks[k];
        if (auto why = checkRun(runArguments(sweep, k), check)) return "the run " + run.folderName + ": " + *why;
        if (!first) continue;  // only numbers differ between runs: the pictures are the same
        first = false;
        if (auto why = readablePicture("the source picture", check.scene.sourcePath)) return why;
        if (auto why = readablePicture("the target picture", check.scene.targetPath)) return why;
        for (const TimedTarget& t : check.scene.laterTargets)
            if (auto why = readablePicture("the target picture", t.picturePath)) return why;
    }
    return std::nullopt;
}

// The --out folder: a folder that takes new files, or one that can be made;
// what an earlier sweep left in it (the summary, the montage, a run's folder)
// is replaced only with --overwrite (and finished with --resume), and a file
// of a run folder's name never.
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
    for (const std::size_t k : sweep.chosen) {
        const SweepRun& run = sweep.runs[k];
        const fs::path folder = fs::path(sweep.out) / run.folderName;
        if (!fs::exists(fs::symlink_status(folder, ec))) continue;
        if (!fs::is_directory(fs::symlink_status(folder, ec)))
            return "--out " + given + " holds a file named " + run.folderName + ", where a run's folder goes.";
        earlier.push_back(run.folderName);
    }
    if (!earlier.empty() && !sweep.options.overwrite && !sweep.resume)
        return "--out " + given + " already holds an earlier sweep (" + earlier.front() +
               (earlier.size() > 1 ? ", ..." : "") +
               "); pass --resume to finish it, --overwrite to replace it, or choose another folder.";
    return std::nullopt;
}

// Where a run stands, from what it left in its folder.
enum class RunState { Missing, Finished, Resumable, Unfinished };

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

RunState stateOf(const SweepRunFiles& files) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(files.folder, ec))) return RunState::Missing;
    const auto record = readRecord(files.record);
    // A run writes its dump only once it has done every step, and removes its
    // checkpoint when it has finished all its outputs.
    const bool checkpoint = isRegularFile(files.checkpoint);
    if (isRegularFile(files.dump) && !checkpoint && (!record || record->status == 0)) return RunState::Finished;
    return checkpoint ? RunState::Resumable : RunState::Unfinished;
}

// The scene a run of this sweep saves, as text, to set beside what a run
// left: a run rendered with other options (or another version) saved
// another.
std::optional<std::string> expectedSceneText(const Sweep& sweep, std::size_t k, std::string& text) {
    const RunCheck& check = sweep.checks[k];
    Scene resolved;
    if (auto why = resolvedScene(check.request, check.scene, sweepRunFiles(sweep.out, sweep.runs[k]).scene, resolved))
        return why;
    text = formatSceneToml(resolved, std::string("nebrix-render ") + kVersion);
    return std::nullopt;
}

// Whether the finished run k was rendered as this sweep renders it. Returns
// why not, or nothing.
std::optional<std::string> checkRunMatches(const Sweep& sweep, std::size_t k) {
    const SweepRun& run = sweep.runs[k];
    const SweepRunFiles files = sweepRunFiles(sweep.out, run);
    std::string expected, found;
    if (auto why = expectedSceneText(sweep, k, expected)) return "the run " + run.folderName + ": " + *why;
    if (auto why = readRunFile(files.scene, 1 << 20, found))
        return "the run " + run.folderName + " has no readable scene.toml (" + *why +
               "), so what it was rendered with is not known.";
    if (found == expected) return std::nullopt;
    std::istringstream a(expected), b(found);
    std::string lineA, lineB;
    int line = 1;
    while (std::getline(a, lineA) && std::getline(b, lineB) && lineA == lineB) ++line;
    return "the run " + run.folderName + " was rendered with other options or by another version than this sweep " +
           "gives it: its scene.toml has '" + lineB.substr(0, 80) + "' at line " + std::to_string(line) +
           " where this sweep writes '" + lineA.substr(0, 80) + "'. Give the sweep the options it ran with.";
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

// A run to start and how.
struct Start {
    std::size_t run;
    RunStart how;
};

// How each chosen run starts; a finished run is left alone when the sweep
// resumes or runs one task, unless --overwrite asks for it again.
std::vector<Start> startsOf(const Sweep& sweep) {
    std::vector<Start> starts;
    for (const std::size_t k : sweep.chosen) {
        const RunState state = stateOf(sweepRunFiles(sweep.out, sweep.runs[k]));
        if (sweep.options.overwrite || state == RunState::Missing) starts.push_back({k, RunStart::New});
        else if (state == RunState::Resumable) starts.push_back({k, RunStart::Resume});
        else if (state == RunState::Unfinished) starts.push_back({k, RunStart::Again});
        else if (!sweep.resume && sweep.chosen.size() > 1) starts.push_back({k, RunStart::New});
    }
    return starts;
}

// Runs the starts, --jobs at once, and records in each run's folder how it
// ended. Returns false when a stop was asked for: the running runs were told
// to stop and have ended.
bool runAll(const Sweep& sweep, const std::vector<Start>& starts, int jobs, bool quiet, const SweepContext& context,
            std::vector<int>& statuses) {
    using Clock = std::chrono::steady_clock;
    statuses.assign(sweep.runs.size(), -1);
    struct Running {
        Start start;
        Clock::time_point since;
    };
    std::map<pid_t, Running> running;
    std::size_t next = 0, finished = 0;
    int stopsPassed = 0;
    auto stops = [&] { return context.stopRequested ? static_cast<int>(*context.stopRequested) : 0; };
    // "[2/4] vf=1_sigma=2": the run's number among all of the sweep's, so that
    // a task's log and a local sweep's lines name it alike.
    auto name = [&](std::size_t k) {
        return "[" + std::to_string(k + 1) + "/" + std::to_string(sweep.runs.size()) + "] " + sweep.runs[k].folderName;
    };
    auto record = [&](const Start& start, int status, double seconds) {
        const SweepRunFiles files = sweepRunFiles(sweep.out, sweep.runs[start.run]);
        if (start.how == RunStart::Resume)
            if (const auto before = readRecord(files.record)) seconds += before->seconds;
        if (auto why = writeRecord(files.record, {status, seconds}))
            context.err << "nebrix-render sweep: " << printable(*why) << '\n';
    };
    while (next < starts.size() || !running.empty()) {
        if (stops() > stopsPassed) {
            // Each request is passed on, so that a second one ends what a run waits for.
            stopsPassed = stops();
            // A run that was stopped (Ctrl-Z, SIGSTOP) is woken to hear it.
            for (const auto& entry : running) {
                ::kill(entry.first, SIGTERM);
                ::kill(entry.first, SIGCONT);
            }
        }
        while (stopsPassed == 0 && next < starts.size() && running.size() < static_cast<std::size_t>(jobs)) {
            const Start& start = starts[next];
            const SweepRunFiles files = sweepRunFiles(sweep.out, sweep.runs[start.run]);
            std::error_code ec;
            fs::create_directories(files.folder, ec);
            // An earlier start's record must not stand for this one.
            if (start.how != RunStart::Resume) fs::remove(files.record, ec);
            const pid_t pid = ec ? -1 : startRun(sweep, runArguments(sweep, start.run, start.how));
            if (pid < 0) {
                context.err << "nebrix-render sweep: cannot start the run " << sweep.runs[start.run].folderName
                            << ": " << (ec ? ec.message() : std::string(std::strerror(errno))) << '\n';
                statuses[start.run] = 127;
                ++finished;
            } else {
                if (!quiet && start.how != RunStart::New)
                    context.out << name(start.run)
                                << (start.how == RunStart::Resume ? ": going on from its checkpoint"
                                                                  : ": starting again, it was not finished")
                                << std::endl;
                running[pid] = {start, Clock::now()};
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
            const Start start = it->second.start;
            const int status = exitStatusOf(waitStatus);
            const double seconds = std::chrono::duration<double>(Clock::now() - it->second.since).count();
            statuses[start.run] = status;
            record(start, status, seconds);
            ++finished;
            if (!quiet)
                context.out << name(start.run) << ": "
                            << (stopsPassed > 0 && status == kExitInterrupted
                                    ? std::string("stopped")
                                    : (status == 0 ? "done" : "failed (status " + std::to_string(status) + ")") +
                                          " in " + describeSeconds(seconds) + " s")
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
    std::string why;  // what was wrong with the files of a finished run
    std::optional<GreyPicture> picture;
};

// The longest line a metrics table may hold. The renderer writes a row of at
// most nine numbers into a buffer of 256 bytes, so four times that is generous
// for any row it wrote and small enough that a damaged or foreign file (one
// line of many megabytes) is refused while it is read, not held in memory.
constexpr std::size_t kRowBytes = 1024;

// The most a metrics table of a run can hold: a header and a row per frame.
std::size_t metricsLimit(const RenderRequest& request) {
    const long long every = std::max(1LL, request.every);
    const unsigned long long rows = static_cast<unsigned long long>(std::max(0LL, request.steps) / every) + 3;
    return static_cast<std::size_t>(std::min<unsigned long long>(rows, 1ULL << 24) * kRowBytes);
}

// The l1 column of a finished run's metrics table: the last row's value as
// written, and the smallest value with its step. Every cell of every row
// must be a finite number and the steps must grow; returns why not, or nothing.
// The table is read a line at a time, so what it costs is one row whatever
// the file holds; a stop request ends the read.
std::optional<std::string> readMetrics(const std::string& path, std::size_t limit, RunResult& result,
                                       const std::function<bool()>& stopped) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return "its metrics.csv: " + std::string(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return "its metrics.csv: " + std::string(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return std::string("its metrics.csv: not a regular file");
    if (static_cast<unsigned long long>(info.st_size) > limit)
        return std::string("its metrics.csv: larger than such a file can be");

    auto split = [](const std::string& line) {
        std::vector<std::string> cells;
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = line.find(',', start);
            cells.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) return cells;
            start = comma + 1;
        }
    };
    std::vector<std::string> header;
    int stepColumn = -1, l1Column = -1;
    double smallest = INFINITY, lastStep = -1;
    int row = 0;  // the lines taken so far; the header is line 0
    auto take = [&](const std::string& line) -> std::optional<std::string> {
        if (row++ == 0) {
            header = split(line);
            for (std::size_t c = 0; c < header.size(); ++c) {
                if (header[c] == "step") stepColumn = static_cast<int>(c);
                if (header[c] == "l1") l1Column = static_cast<int>(c);
            }
            if (stepColumn < 0 || l1Column < 0) return std::string("its metrics.csv has no step and l1 columns");
            return std::nullopt;
        }
        const int at = row - 1;
        const std::vector<std::string> cells = split(line);
        if (cells.size() != header.size()) return "its metrics.csv row " + std::to_string(at) + " is malformed";
        for (const std::string& cell : cells) {
            char* end = nullptr;
            errno = 0;
            const double value = std::strtod(cell.c_str(), &end);
            if (cell.empty() || end != cell.c_str() + cell.size() || errno == ERANGE || !std::isfinite(value))
                return "its metrics.csv row " + std::to_string(at) + " holds '" + cell.substr(0, 24) +
                       "', not a finite number";
        }
        const std::string& stepText = cells[static_cast<std::size_t>(stepColumn)];
        const double step = std::strtod(stepText.c_str(), nullptr);
        if (step <= lastStep || step != std::floor(step))
            return "its metrics.csv row " + std::to_string(at) + " has step " + stepText + " after " +
                   describeSeconds(lastStep).substr(0, describeSeconds(lastStep).find('.'));
        lastStep = step;
        const std::string& l1 = cells[static_cast<std::size_t>(l1Column)];
        result.finalL1 = l1;
        const double value = std::strtod(l1.c_str(), nullptr);
        if (value < smallest) {
            smallest = value;
            result.minL1 = l1;
            result.minStep = stepText;
        }
        return std::nullopt;
    };
    auto tooLong = [&] {
        return (row == 0 ? std::string("its metrics.csv header") : "its metrics.csv row " + std::to_string(row)) +
               " is longer than " + std::to_string(kRowBytes) + " bytes, which no metrics row is";
    };

    std::string line;
    std::size_t total = 0;
    char buffer[1 << 16];
    while (true) {
        if (stopped()) return std::string("its metrics.csv: interrupted");
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "its metrics.csv: " + std::string(std::strerror(errno));
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
        if (total > limit) return std::string("its metrics.csv: larger than such a file can be");
        const char* from = buffer;
        const char* const end = buffer + n;
        while (from < end) {
            const char* newline = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
            const char* upTo = newline ? newline : end;
            if (line.size() + static_cast<std::size_t>(upTo - from) > kRowBytes) return tooLong();
            line.append(from, upTo);
            if (!newline) break;
            if (auto why = take(line)) return why;
            line.clear();
            from = newline + 1;
        }
    }
    // A last line without its newline is a row all the same.
    if (!line.empty())
        if (auto why = take(line)) return why;
    if (row == 0) return std::string("its metrics.csv is empty");
    if (row == 1) return std::string("its metrics.csv has no rows");
    return std::nullopt;
}

// The run's last density, from its dump, drawn as a tile.
std::optional<GreyPicture> readTile(const std::string& dumpPath, std::int64_t expectedN) {
    std::string bytes;
    // The array and a header of at most 64 KiB.
    const std::size_t limit = static_cast<std::size_t>(expectedN * expectedN) * sizeof(double) + (std::size_t{1} << 16) + 16;
    if (readRunFile(dumpPath, limit, bytes)) return std::nullopt;
    std::int64_t rows = 0, cols = 0;
    std::vector<double> interior;
    if (decodeNpy(bytes, rows, cols, interior) || rows != cols || rows != expectedN || rows < 1 || rows > kMaxN)
        return std::nullopt;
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

// What run k left: its record (status and seconds) where the sweep kept one;
// else, for a run started elsewhere from a printed command, finished when it
// wrote its last density. A finished run's metrics and density must read as
// such.
RunResult resultOf(const Sweep& sweep, std::size_t k, int startStatus, const std::function<bool()>& stopped) {
    RunResult result;
    const SweepRunFiles files = sweepRunFiles(sweep.out, sweep.runs[k]);
    const RunCheck& check = sweep.checks[k];
    std::error_code ec;
    const auto record = readRecord(files.record);
    if (record) {
        result.status = std::to_string(record->status);
        result.seconds = describeSeconds(record->seconds);
        result.failed = record->status != 0;
    } else if (startStatus >= 0) {
        result.status = std::to_string(startStatus);  // it could not be started, so it has no folder to record in
    } else if (!fs::is_directory(files.folder, ec)) {
        result.status = "missing";
    } else {
        result.failed = stateOf(files) != RunState::Finished;
        result.status = result.failed ? "unfinished" : "0";
    }
    if (result.failed) return result;
    if (auto why = readMetrics(files.metrics, metricsLimit(check.request), result, stopped)) {
        result = RunResult{};
        result.status = "bad metrics";
        result.why = *why;
        return result;
    }
    result.picture = readTile(files.dump, check.scene.N);
    if (!result.picture) {
        result.failed = true;
        result.status = "unreadable";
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
int finish(const Sweep& sweep, const std::vector<int>& startStatuses, const std::string& given,
           const SweepContext& context) {
    auto stopped = [&] { return context.stopRequested && *context.stopRequested > 0; };
    std::vector<RunResult> results;
    std::vector<std::string> failed;
    for (std::size_t k = 0; k < sweep.runs.size(); ++k) {
        if (stopped()) {
            context.err << "nebrix-render sweep: interrupted; no summary was written.\n";
            return kExitInterrupted;
        }
        results.push_back(resultOf(sweep, k, startStatuses.empty() ? -1 : startStatuses[k], stopped));
        if (results.back().failed) failed.push_back(sweep.runs[k].folderName + " (" + results.back().status + ")");
    }
    if (stopped()) {
        context.err << "nebrix-render sweep: interrupted; no summary was written.\n";
        return kExitInterrupted;
    }
    for (std::size_t k = 0; k < results.size(); ++k)
        if (!results[k].why.empty())
            context.err << "nebrix-render sweep: " << printable(sweep.runs[k].folderName + ": " + results[k].why)
                        << ".\n";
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

// The sweep's own arguments, as a task of an array script gives them again.
std::vector<std::string> taskArguments(const Sweep& sweep, const SweepRequest& request) {
    std::vector<std::string> args = {"sweep", sweep.scene};
    for (const std::string& vary : request.vary) args.insert(args.end(), {"--vary", vary});
    args.insert(args.end(), {"--out", sweep.out});
    if (request.checkpointEvery > 0) args.insert(args.end(), {"--checkpoint-every", std::to_string(request.checkpointEvery)});
    return args;
}

// The threads a run takes (--threads among the render options), for the
// cores a task asks for.
int threadsOf(const std::vector<std::string>& options) {
    int threads = 1;
    for (std::size_t k = 0; k < options.size(); ++k) {
        std::string value;
        if (options[k] == "--threads" && k + 1 < options.size()) value = options[k + 1];
        else if (options[k].rfind("--threads=", 0) == 0) value = options[k].substr(10);
        if (!value.empty()) threads = std::clamp(std::atoi(value.c_str()), 1, 1024);
    }
    return threads;
}

// The runs a scheduler is to run: all, or with --resume the unfinished ones
// (the printed command of each then goes on from its checkpoint).
std::vector<Start> scheduled(const Sweep& sweep) {
    if (sweep.resume) return startsOf(sweep);
    std::vector<Start> all;
    for (const std::size_t k : sweep.chosen) all.push_back({k, RunStart::New});
    return all;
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
                                                    tasks, sweep.out, threadsOf(sweep.options.renderOptions));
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

// --task K: run K alone, as one task of an array does. A finished run is left
// as it is (if it is this sweep's), an unfinished one goes on from its
// checkpoint or starts again; the exit status is the run's.
int runTask(const Sweep& sweep, const SweepRequest& request, const SweepContext& context) {
    const std::size_t k = sweep.chosen.front();
    const std::string name = "[" + std::to_string(k + 1) + "/" + std::to_string(sweep.runs.size()) + "] " +
                             sweep.runs[k].folderName;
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

}  // namespace

int runSweep(const SweepRequest& request, const SweepContext& context) {
    auto fail = [&](const std::string& message) {
        context.err << "nebrix-render sweep: " << printable(message) << '\n';
        return kExitBadInput;
    };
    Sweep sweep;
    if (auto why = prepare(request, sweep)) return fail(*why);
    if (request.task != 0) return runTask(sweep, request, context);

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
        return finish(sweep, {}, request.outFolder, context);
    }
    if (auto why = checkOutFolder(sweep, request.outFolder)) return fail(*why);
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
        std::vector<bool> starting(sweep.runs.size(), false);
        for (const Start& start : starts) starting[start.run] = true;
        for (std::size_t k = 0; k < sweep.runs.size(); ++k)
            if (!starting[k])
                if (auto why = checkRunMatches(sweep, k)) return fail(*why);
    }

    std::error_code ec;
    fs::create_directories(sweep.out, ec);
    if (ec) return fail("--out " + request.outFolder + ": cannot create the folder: " + ec.message() + ".");
    // An earlier sweep's summary must not stand for this one while it runs,
    // nor after it was interrupted.
    for (const char* name : {kSummaryName, kMontageName}) fs::remove(fs::path(sweep.out) / name, ec);

    std::vector<int> statuses;
    if (!runAll(sweep, starts, request.jobs, request.quiet, context, statuses)) {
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
