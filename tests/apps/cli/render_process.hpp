#pragma once
// Runs of the nebrix-render executable, for the renderer's tests.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "test_files.hpp"

extern char** environ;

namespace nebrix::test {

struct RunResult {
    int status = -1;
    std::string out, err;
};

struct RunOptions {
    std::string cwd;                            // empty: the test's own
    std::map<std::string, std::string> env;     // added to or replacing the test's environment
    int timeoutSeconds = 0;                     // above 0: killed (status 1009) when still running then
};

// Runs program with an argument vector; stdin is /dev/null.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const RunOptions& options = {}) {
    TempDir capture;
    const std::string outPath = capture / "out", errPath = capture / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    std::vector<std::string> argStorage = {program};
    argStorage.insert(argStorage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStorage) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : options.env) env[k] = v;
    std::vector<std::string> envStorage;
    for (const auto& [k, v] : env) envStorage.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStorage) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    RunResult result;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        if (options.timeoutSeconds > 0) {
            // A hang or a runaway shows as a failure of the test, not as a test that never ends.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
            while (waitpid(pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    kill(pid, SIGKILL);
                    waitpid(pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } else {
            waitpid(pid, &status, 0);
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// Runs nebrix-render with an argument vector; stdin is /dev/null.
inline RunResult runRender(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return runProgram(NEBRIX_RENDER_PATH, args, options);
}

// Runs a bash script in which $RENDER is nebrix-render, for pipes, limits
// and the like.
inline RunResult runScript(const std::string& script, RunOptions options = {}) {
    options.env["RENDER"] = NEBRIX_RENDER_PATH;
    return runProgram("/bin/bash", {"-c", script}, options);
}

}  // namespace nebrix::test
