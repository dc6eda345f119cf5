#pragma once
// The one way the programs write a file.
//
// A regular file never looks complete before it is: everything is written to
// a hidden temporary file beside the destination, flushed to the disk, and
// renamed over the destination only once every write, the flush and the close
// succeeded. A failure or a crash leaves the old file (if any) untouched. The
// new file keeps the old one's permissions; a file that did not exist gets the
// usual ones (0666 less the umask). A symbolic link is followed: what it
// points to is replaced, the link stays.
//
// A device, a pipe or a terminal cannot be replaced by renaming (that would
// put a plain file in its place); it is written in place, and a write error on
// it is reported like any other. A folder is refused.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nebrix {

// Writes bytes to path as described above. Returns why it failed, or nothing.
std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view bytes);

// A file written piece by piece (the metrics table, for instance) that
// appears under its name only on commit(). Destroying it uncommitted removes
// the temporary file. A device or pipe receives the pieces as they come.
class AtomicOutputFile {
public:
    AtomicOutputFile() = default;
    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    std::optional<std::string> open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    // Errors are remembered and reported by commit().
    void write(std::string_view text);
    std::optional<std::string> commit();
    void discard();

private:
    void flushBuffer();

    std::string path_;         // as given, for messages
    std::string destination_;  // links resolved
    std::string temporary_;    // empty when written in place
    mode_t mode_ = 0;
    int fd_ = -1;
    int error_ = 0;
    std::string buffer_;
};

// Many files (a run's frames) written the same way, but flushed to the disk
// together: each file is written whole under its temporary name at once,
// and publish() flushes the data of all written since the last one, renames
// them into place in the order they were written, then flushes their
// folders. A file therefore never appears under its name before its data is
// on the disk; a crash or a kill loses at most the files not yet published,
// which are left as temporaries for removeStaleTemporaries. A device or pipe
// is written in place at once, as writeFileAtomically does.
class BatchedFiles {
public:
    BatchedFiles() = default;
    ~BatchedFiles();  // discards what is not published
    BatchedFiles(const BatchedFiles&) = delete;
    BatchedFiles& operator=(const BatchedFiles&) = delete;

    // Writes bytes to a temporary beside path; it takes path's place at the
    // next publish(). Returns why it failed (nothing is left then), or nothing.
    std::optional<std::string> write(const std::string& path, std::string_view bytes);
    // Files written but not yet in place.
    std::size_t pending() const { return pending_.size(); }
    // Puts every pending file in place as described above. Stops at the
    // first failure: the files before it are in place, the rest are
    // removed. Returns why it failed, or nothing; published() counts the
    // files in place either way.
    std::optional<std::string> publish();
    // Removes every pending file.
    void discard();
    // Every file this writer has put in place (devices and pipes included).
    long long published() const { return published_; }

private:
    struct Pending {
        std::string path;         // as given, for messages
        std::string destination;  // links resolved
        std::string temporary;
        int fd = -1;
    };
    std::vector<Pending> pending_;
    long long published_ = 0;
};

// Temporary files are named ".NAME.nebrix-PID.XXXXXX" (NAME the destination's
// file name, PID the writing process), so that what a killed run left behind
// is recognised as such (removeStaleTemporaries).
//
// A hidden, unique, empty file beside path (into temporary) for a writer that
// needs a name of its own (ffmpeg). Returns why it failed, or nothing.
std::optional<std::string> reserveTemporaryBeside(const std::string& path, std::string& temporary);

// Puts a reserved temporary, once written, in path's place as described at
// the top (a device or pipe gets a copy of its bytes). The temporary is gone
// afterwards in any case. Returns why it failed, or nothing.
std::optional<std::string> publishTemporary(const std::string& temporary, const std::string& path);

// Removes from folder the hidden temporary files this writer made for a
// destination whose file name `mine` accepts, when the process that made them
// no longer runs (it was killed before it could clean up). Nothing else is
// touched: not another program's files, not a link or a folder of that name,
// not the file of a writer that still runs. Returns the paths removed.
std::vector<std::string> removeStaleTemporaries(const std::string& folder,
                                                const std::function<bool(const std::string&)>& mine);

// Whether a file can be created in folder: tries it, since permission bits
// say nothing for root and nothing about read-only mounts.
std::optional<std::string> probeWritableFolder(const std::string& folder);

// The hidden temporary name this process's writer would use beside path
// (links followed, as the writer does), with "XXXXXX" in place of the
// random part: the name alone, no folder.
std::string temporaryNameFor(const std::string& path);

// Everything about writing path that can be known before anything is
// written: not a folder; a device, pipe or terminal can be opened for
// writing; otherwise the folder the bytes really go to (links followed) takes
// a new file, and the writer's temporary name fits that file system's limit
// on a name's length. Returns why path cannot be written, or nothing.
std::optional<std::string> checkWritable(const std::string& path);

// The folder a file path lies in ("." for a bare name).
std::string folderOf(const std::string& path);

}  // namespace nebrix

namespace nebrix {

// The same writer for a file of a folder the program holds open (a run's
// --out folder, by its descriptor): the file is named relative to that
// folder, so it goes where the folder is even after a rename, and the name
// itself is never followed as a link: whatever is there (a link included) is
// replaced by the new file, never what it points to. shown names the file in
// messages. Returns why it failed, or nothing.
std::optional<std::string> writeFileInFolder(int folder, const std::string& name, std::string_view bytes,
                                             const std::string& shown);

// Reads at most limit bytes of the regular file name in folder, never through
// a link and never waiting (a pipe or a device there is refused, not read).
// Returns why it could not, or nothing.
std::optional<std::string> readFileInFolder(int folder, const std::string& name, std::size_t limit,
                                            std::string& bytes);

}  // namespace nebrix
