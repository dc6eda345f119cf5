#pragma once
// Output files that never look complete before they are: everything is
// written to a hidden temporary file in the destination's folder, which is
// renamed over the destination only once every byte is out and the file is
// closed. A failure or a crash leaves the old file (if any) untouched.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace nebrix {

// Writes bytes to path as described above. Returns why it failed, or nothing.
std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view bytes);

// A file written piece by piece (the metrics table, for instance) that
// appears under its name only on commit(). Destroying it uncommitted removes
// the temporary file.
class AtomicOutputFile {
public:
    AtomicOutputFile() = default;
    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    std::optional<std::string> open(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    // Errors are remembered and reported by commit().
    void write(std::string_view text);
    std::optional<std::string> commit();
    void discard();

private:
    std::string path_;
    std::string destination_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    int error_ = 0;
};

// A hidden, unique, empty file beside path for a writer that needs a name
// (ffmpeg); the caller renames it over path or removes it. Empty on failure,
// with why in *error.
std::string reserveTemporaryBeside(const std::string& path, std::string* error);

// Replaces the destination by the temporary with the permissions a new file
// would get (or the old file's), then renames. Returns why it failed.
std::optional<std::string> publishTemporary(const std::string& temporary, const std::string& path);

// Whether a file can be created in folder: tries it, since permission bits
// say nothing for root and nothing about read-only mounts.
std::optional<std::string> probeWritableFolder(const std::string& folder);

// The folder a file path lies in ("." for a bare name).
std::string folderOf(const std::string& path);

}  // namespace nebrix
