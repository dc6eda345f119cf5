#pragma once
// A run's hold on its frames' folder, so that two runs into one --out cannot
// mix their frames. The folder itself is locked with flock(2) for as long as
// the run lasts (a folder's inode never changes, unlike a lock file that could
// be removed and made anew between two runs' looks at it), and a note in it,
// .nebrix-run.lock, says which process holds it and since when, so that a run
// that is refused can name the one it met. The kernel drops the lock of a
// process that dies however it dies, so a stale note is simply taken over.
#include <sys/types.h>

#include <optional>
#include <string>

namespace nebrix {

class RunLock {
public:
    RunLock() = default;
    ~RunLock() { release(); }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes the lock of folder (which exists). Returns why it cannot, naming
    // the run that holds it, or nothing.
    std::optional<std::string> take(const std::string& folder);
    bool held() const { return fd_ >= 0; }
    // A path to the locked folder that stays with it when it is renamed
    // (the folder as given where the system offers none), for the run's
    // files in it.
    std::string folderPath() const;
    // Whether the folder's name still leads to the folder locked.
    bool stillInPlace() const;
    // Removes the note this run wrote, keeping the lock (for a process about
    // to end at once: the kernel drops the lock with it).
    void dropNote() const;
    // The locked folder's descriptor (-1 when none is held).
    int descriptor() const { return fd_; }
    // Removes the note and lets go of the lock.
    void release();

private:
    std::string folder_;
    int fd_ = -1;
    bool noted_ = false;  // the note written is this run's, by device and inode
    dev_t noteDevice_ = 0;
    ino_t noteInode_ = 0;
};

// The note's name inside the folder.
inline constexpr const char* kRunLockName = ".nebrix-run.lock";

}  // namespace nebrix
