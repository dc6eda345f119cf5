#pragma once
// nebrix-render running in the background, for the tests that signal it or
// its ffmpeg while it runs.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "render_process.hpp"

namespace nebrix::test {

// nebrix-render started in the background, its stderr kept in a file.
class Background {
public:
    Background(const std::vector<std::string>& args, const std::string& errPath, const std::string& path = "") : errPath_(errPath) {
        std::vector<std::string> storage = {NEBRIX_RENDER_PATH};
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStorage;
        for (char** e = environ; *e != nullptr; ++e)
            if (path.empty() || std::string(*e).rfind("PATH=", 0) != 0) envStorage.push_back(*e);
        if (!path.empty()) envStorage.push_back("PATH=" + path);
        std::vector<char*> envp;
        for (auto& e : envStorage) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, NEBRIX_RENDER_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit status, or -1 when still running after that long (then killed).
    int waitFor(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    std::string err() const { return readFile(errPath_); }
    // The renderer's child processes (ffmpeg).
    std::vector<pid_t> children() const {
        std::vector<pid_t> found;
        std::istringstream list(readFile("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children"));
        for (pid_t child; list >> child;) found.push_back(child);
        return found;
    }

private:
    std::string errPath_;
    pid_t pid_ = -1;
};

// An 8 x 8 scene for runs that only need to go: a square as the source, a
// ring around it as the target.
inline void writeSquareAndRing(const std::string& squarePath, const std::string& ringPath) {
    std::string square(64, '\0'), ring(64, '\0');
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            if (r >= 2 && r <= 5 && c >= 2 && c <= 5) square[std::size_t(r * 8 + c)] = char(200);
            if (r == 1 || r == 6 || c == 1 || c == 6) ring[std::size_t(r * 8 + c)] = char(180);
        }
    writeFile(squarePath, square);
    writeFile(ringPath, ring);
}

inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace nebrix::test
