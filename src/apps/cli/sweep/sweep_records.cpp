/*
 * Reads back what a run left on disk and judges from it where the run stands. readRunFile does the
 * bounded reading that both readRecord and checkRunMatches build on. stateOf combines the parsed
 * record with the presence of the dump and checkpoint, while checkRunMatches compares the saved
 * scene text with the text this sweep would produce. Functions that can fail return the reason as
 * a string, so an empty optional means success, except in readRecord, where it means no usable
 * record.
 */
#include "sweep_records.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "nebrix/core/version.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/scene_toml.hpp"
#include "save_scene.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

namespace {

// Does not follow links: a symbolic link counts as not regular, even when it points to a regular
// file. A missing path or a failed lookup also gives false, without throwing.
bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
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

}  // namespace

std::string describeSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

std::optional<std::string> readRunFile(const std::string& path, std::size_t limit, std::string& text) {
    text.clear();
    // O_NONBLOCK keeps the open itself from waiting on a FIFO with no writer. The type is then
    // checked on the open descriptor, so the file checked is the file read.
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
        // Checked again while reading, since the file can grow after fstat reported its size.
        if (text.size() > limit) why = "larger than such a file can be";
    }
    ::close(fd);
    // A failed read leaves no partial text with the caller.
    if (why) text.clear();
    return why;
}

std::optional<RunRecord> readRecord(const std::string& path) {
    std::string text;
    if (readRunFile(path, 4096, text)) return std::nullopt;
    RunRecord record;
    char tail = 0;
    // The header is 15 characters long, so parsing starts just after it. The third conversion must
    // be the newline: "0,12.346" cut off before it is rejected. %lf also accepts "inf" and "nan",
    // hence the isfinite test.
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

RunState stateOf(const SweepRunFiles& files) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(files.folder, ec))) return RunState::Missing;
    const auto record = readRecord(files.record);
    // A run writes its dump only once it has done every step, and removes its
    // checkpoint when it has finished all its outputs.
    const bool checkpoint = isRegularFile(files.checkpoint);
    // A checkpoint outweighs the dump: with both present the run is Resumable. A missing or
    // unreadable record does not prevent Finished, but a nonzero status does.
    if (isRegularFile(files.dump) && !checkpoint && (!record || record->status == 0)) return RunState::Finished;
    return checkpoint ? RunState::Resumable : RunState::Unfinished;
}

std::optional<std::string> checkRunMatches(const Sweep& sweep, std::size_t k) {
    const SweepRun& run = sweep.runs[k];
    const SweepRunFiles files = sweepRunFiles(sweep.out, run);
    std::string expected, found;
    if (auto why = expectedSceneText(sweep, k, expected)) return "the run " + run.folderName + ": " + *why;
    if (auto why = readRunFile(files.scene, 1 << 20, found))
        return "the run " + run.folderName + " has no readable scene.toml (" + *why +
               "), so what it was rendered with is not known.";
    // The comparison is exact, byte for byte.
    if (found == expected) return std::nullopt;
    std::istringstream a(expected), b(found);
    std::string lineA, lineB;
    int line = 1;
    while (std::getline(a, lineA) && std::getline(b, lineB) && lineA == lineB) ++line;
    return "the run " + run.folderName + " was rendered with other options or by another version than this sweep " +
           "gives it: its scene.toml has '" + lineB.substr(0, 80) + "' at line " + std::to_string(line) +
           " where this sweep writes '" + lineA.substr(0, 80) + "'. Give the sweep the options it ran with.";
}

}  // namespace nebrix::cli
