/*
 * Finds the files a run's frames would replace, and keeps them in a hidden folder until the run's
 * outcome is known. surveyFrames gives the names, setAside moves those files, then drop deletes
 * them or restore brings them back. The hidden folder lies inside the output folder, so each move
 * is a plain rename, and its name carries the process id, by which recoverAsideOfKilledRuns tells
 * a dead run's folder from a live one's.
 */
#include "nebrix/outputs/frame_set.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace nebrix {

namespace fs = std::filesystem;

std::optional<std::string> surveyFrames(const std::string& folder, const FrameWriting& frames, long long count,
                                        FolderFrames& found) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!frames.names.matches(name)) continue;
        const auto number = frames.names.numberOf(name);
        // With start number 10 and count 5 this takes 10 to 14. Subtracting, rather than adding
        // count to the start, keeps a huge count from overflowing.
        const bool ours = number && *number >= frames.startNumber && *number - frames.startNumber < count;
        if (!ours) {
            found.others.push_back(name);
            continue;
        }
        struct stat info {};
        // lstat looks at a link itself, not at its target, so a link to a regular file is still
        // refused below.
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        if (!S_ISREG(info.st_mode))
            return "--out " + folder + ": " + name + " is " +
                   (S_ISDIR(info.st_mode) ? "a folder" : S_ISLNK(info.st_mode) ? "a link" : "not a plain file") +
                   " with the name of one of this run's frames; move it away or choose another folder.";
        found.replaced.push_back(name);
    }
    if (ec) return "--out: cannot list the folder " + folder + ": " + ec.message() + ".";
    std::sort(found.replaced.begin(), found.replaced.end());
    std::sort(found.others.begin(), found.others.end());
    return std::nullopt;
}

std::optional<std::string> EarlierFrames::setAside(const std::string& folder, const std::vector<std::string>& names) {
    // Files still aside from an earlier call go back first, since the members below can track only
    // one hidden folder.
    restore({});
    if (names.empty()) return std::nullopt;
    const std::string aside = (fs::path(folder) / (kAsidePrefix + std::to_string(::getpid()))).string();
    if (::mkdir(aside.c_str(), 0700) != 0)
        return "--overwrite: cannot make the folder " + aside + " for the earlier frames: " + std::strerror(errno) +
               ".";
    // Set before the first move, so that restore() can undo a move that fails halfway; names_
    // likewise grows only after a rename has worked.
    folder_ = folder;
    aside_ = aside;
    for (const auto& name : names) {
        const std::string from = (fs::path(folder) / name).string(), to = (fs::path(aside) / name).string();
        if (::rename(from.c_str(), to.c_str()) != 0) {
            // Saved because the calls inside restore() may change errno before the message is
            // made.
            const int error = errno;
            restore({});
            return "--overwrite: cannot move " + from + " aside: " + std::strerror(error) + ".";
        }
        names_.push_back(name);
    }
    return std::nullopt;
}

void EarlierFrames::drop() {
    if (aside_.empty()) return;
    for (const auto& name : names_) ::unlink((fs::path(aside_) / name).c_str());
    ::rmdir(aside_.c_str());
    // An empty aside_ means nothing is held, so the destructor's restore() then does nothing.
    aside_.clear();
    names_.clear();
}

bool EarlierFrames::restore(const std::vector<std::string>& written) {
    if (aside_.empty()) return false;
    // The run's own frames go first: one without an earlier namesake would not be replaced by the
    // renames below.
    for (const auto& name : written) ::unlink((fs::path(folder_) / name).c_str());
    for (const auto& name : names_)
        ::rename((fs::path(aside_) / name).c_str(), (fs::path(folder_) / name).c_str());
    const bool back = !names_.empty();
    ::rmdir(aside_.c_str());
    aside_.clear();
    names_.clear();
    return back;
}

void recoverAsideOfKilledRuns(const std::string& folder) {
    std::error_code ec;
    const std::string prefix = kAsidePrefix;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        // At most nine digits fit a pid_t, and no leading zero rules out 0, which kill() would
        // take as the caller's whole process group.
        if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        // Signal 0 only asks whether the process exists. ESRCH alone means it is gone; EPERM, for
        // one, means it lives under another user.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code listing;
        for (const auto& kept : fs::directory_iterator(entry.path(), listing)) {
            const fs::path back = fs::path(folder) / kept.path().filename();
            struct stat there {};
            if (::lstat(back.c_str(), &there) != 0 && errno == ENOENT) ::rename(kept.path().c_str(), back.c_str());
            else ::unlink(kept.path().c_str());
        }
        ::rmdir(entry.path().c_str());
    }
}

}  // namespace nebrix
