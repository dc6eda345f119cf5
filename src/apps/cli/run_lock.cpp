/*
 * Keeps two runs from holding one folder at a time. An exclusive flock on the folder itself is the
 * lock; a small note inside it tells a refused run who holds it. Taking drops whatever this object
 * held before, locks without waiting and then writes the note, and releasing undoes the two in the
 * opposite order. The lock lasts as long as the descriptor stays open, so a note left behind by a
 * killed run blocks nobody.
 */
#include "run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nebrix/io/atomic_file.hpp"

namespace nebrix::cli {

namespace {

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// "process 1234, started 2026-12-17 00:40:12 UTC" from the holder's note.
std::string holderOf(const std::string& note) {
    std::ifstream in(note);
    std::string line, pid, started;
    while (std::getline(in, line)) {
        if (line.rfind("pid ", 0) == 0) pid = line.substr(4);
        if (line.rfind("started ", 0) == 0) started = line.substr(8);
    }
    // The lock is taken before the note is written, so a refused run can come in between and find
    // no pid.
    if (pid.empty()) return "another run, which has not yet said which";
    return "the run of process " + pid + (started.empty() ? std::string() : ", started " + started);
}

}  // namespace

std::optional<std::string> RunLock::take(const std::string& folder) {
    release();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return "--out " + folder + ": cannot open the folder: " + std::strerror(errno) + ".";
    const std::string note = (std::filesystem::path(folder) / kRunLockName).string();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close, which may change errno; only EWOULDBLOCK means that someone else
        // holds the lock.
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK)
            return "--out " + folder + ": cannot lock the folder: " + std::strerror(error) + ".";
        return "--out " + folder + " is in use by " + holderOf(note) +
               "; wait for it to end or choose another folder.";
    }
    fd_ = fd;
    std::ostringstream text;
    text << "pid " << ::getpid() << "\nstarted " << utcNow() << '\n';
    if (auto why = writeFileAtomically(note, text.str())) {
        // fd_ is already set, so this gives the lock back; note_ is still empty, so nothing is
        // unlinked.
        release();
        return "--out: " + *why + ".";
    }
    note_ = note;
    return std::nullopt;
}

void RunLock::release() {
    if (fd_ < 0) return;
    // The note goes first, while the lock still keeps other runs out.
    if (!note_.empty()) ::unlink(note_.c_str());
    note_.clear();
    ::close(fd_);
    fd_ = -1;
}

}  // namespace nebrix::cli
