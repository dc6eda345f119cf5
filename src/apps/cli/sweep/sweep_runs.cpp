#include "sweep_runs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>

#include "nebrix/cli/exit_codes.hpp"
#include "nebrix/core/printable.hpp"
#include "sweep_records.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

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

std::vector<Start> scheduled(const Sweep& sweep) {
    if (sweep.resume) return startsOf(sweep);
    std::vector<Start> all;
    for (const std::size_t k : sweep.chosen) all.push_back({k, RunStart::New});
    return all;
}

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
        std::string label = "[";
        label += std::to_string(k + 1) + "/" + std::to_string(sweep.runs.size()) + "] " + sweep.runs[k].folderName;
        return label;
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

}  // namespace nebrix::cli
