#include "nebrix/outputs/run_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>

#include "nebrix/io/atomic_file.hpp"

namespace nebrix {

namespace {

// A note is two short lines; whatever lies there beyond that is not one.
constexpr std::size_t kMaxNoteBytes = 4096;

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// "the run of process 1234, started 2026-12-17 00:40:12 UTC" from the
// holder's note, or nothing while the note names no live process (the
// holder has not written it yet, or it is a killed run's).
std::optional<std::string> holderIn(int folder) {
    std::string text;
    if (readFileInFolder(folder, kRunLockName, kMaxNoteBytes, text)) return std::nullopt;
    std::istringstream in(text);
    std::string line, pid, started;
    while (std::getline(in, line)) {
        if (line.rfind("pid ", 0) == 0) pid = line.substr(4);
        if (line.rfind("started ", 0) == 0) started = line.substr(8);
    }
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    if (::kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH) return std::nullopt;
    return "the run of process " + pid + (started.empty() ? std::string() : ", started " + started);
}

// The holder writes its note right after it takes the lock; a run that lost
// the race by a moment waits that moment to be able to name it.
std::string holderOf(int folder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        if (auto holder = holderIn(folder)) return *holder;
        if (std::chrono::steady_clock::now() > deadline) return "another run, which left no note naming it";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

std::optional<std::string> RunLock::take(const std::string& folder) {
    release();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return "--out " + folder + ": cannot open the folder: " + std::strerror(errno) + ".";
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            return "--out " + folder + ": cannot lock the folder: " + std::strerror(error) + ".";
        }
        const std::string holder = holderOf(fd);
        ::close(fd);
        return "--out " + folder + " is in use by " + holder + "; wait for it to end or choose another folder.";
    }
    fd_ = fd;
    folder_ = folder;
    std::ostringstream text;
    text << "pid " << ::getpid() << "\nstarted " << utcNow() << '\n';
    // Relative to the folder locked, and replacing whatever bears the name
    // (a link is replaced, not written through).
    const std::string shown = folder + "/" + kRunLockName;
    if (auto why = writeFileInFolder(fd_, kRunLockName, text.str(), shown)) {
        release();
        return "--out: " + *why + ".";
    }
    struct stat info {};
    if (::fstatat(fd_, kRunLockName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        noteDevice_ = info.st_dev;
        noteInode_ = info.st_ino;
        noted_ = true;
    }
    return std::nullopt;
}

std::string RunLock::folderPath() const {
    if (fd_ < 0) return folder_;
    // The kernel's name for the very folder locked: paths through it stay
    // in that folder whatever it is renamed to.
    const std::string path = "/proc/self/fd/" + std::to_string(fd_);
    struct stat byDescriptor {}, byPath {};
    if (::fstat(fd_, &byDescriptor) == 0 && ::stat(path.c_str(), &byPath) == 0 &&
        byDescriptor.st_dev == byPath.st_dev && byDescriptor.st_ino == byPath.st_ino)
        return path;
    return folder_;
}

bool RunLock::stillInPlace() const {
    if (fd_ < 0) return true;
    struct stat locked {}, named {};
    return ::fstat(fd_, &locked) == 0 && ::stat(folder_.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
           locked.st_ino == named.st_ino;
}

void RunLock::dropNote() const {
    struct stat info {};
    if (fd_ >= 0 && noted_ && ::fstatat(fd_, kRunLockName, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        info.st_dev == noteDevice_ && info.st_ino == noteInode_)
        ::unlinkat(fd_, kRunLockName, 0);
}

void RunLock::release() {
    if (fd_ < 0) return;
    // The note goes first, while the lock still keeps other runs out; only
    // the note this run wrote.
    dropNote();
    noted_ = false;
    ::close(fd_);
    fd_ = -1;
}

}  // namespace nebrix
