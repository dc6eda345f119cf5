#pragma once
// Device files for tests, without touching the machine's own /dev: a child
// process gets a private mount namespace, a fresh tmpfs on a folder of the
// caller's, and in it the nodes "null" and "full" made with mknod. Whatever
// the code under test does to them stays inside that namespace.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace nebrix::test {

// Runs body(folder) in such a child. body returns its failures as text, ""
// when all went well. Returns what body returned, or nothing when no private
// namespace can be made here (not root, or no mount rights): the caller skips.
inline std::optional<std::string> withScratchDevices(const std::string& folder,
                                                     const std::function<std::string(const std::string&)>& body) {
    constexpr int kCannot = 77;
    int ends[2];
    if (::pipe(ends) != 0) return std::string("cannot make a pipe");
    const pid_t child = ::fork();
    if (child < 0) return std::string("cannot fork");
    if (child == 0) {
        ::close(ends[0]);
        const std::string null = folder + "/null", full = folder + "/full";
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0 ||
            ::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
            ::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
            ::_exit(kCannot);
        const std::string failures = body(folder);
        const ssize_t written = ::write(ends[1], failures.data(), failures.size());
        ::_exit(written == static_cast<ssize_t>(failures.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    std::string failures;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(ends[0], chunk, sizeof chunk)) > 0) failures.append(chunk, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannot) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failures + " (the child process failed)";
    return failures;
}

}  // namespace nebrix::test
