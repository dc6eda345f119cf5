#include "nebrix/io/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <utility>

namespace nebrix {

namespace fs = std::filesystem;

namespace {

// Pieces smaller than this are gathered before they are written.
constexpr std::size_t kBufferSize = std::size_t{1} << 16;

std::string describe(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Where the bytes for a path go.
struct Destination {
    std::string file;      // the path with symbolic links resolved
    bool inPlace = false;  // a device, pipe, terminal or socket
    mode_t mode = 0;       // permissions of the replacing file
};

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writing through a symbolic link replaces what it points to, not the link.
// Link by link, so that a link to a file not yet there (which canonical
// forms stop at) still leads to where that file will be.
std::string resolveLinks(const std::string& path) {
    std::error_code ec;
    fs::path p(path);
    for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) return path;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    if (fs::is_symlink(p, ec)) return path;  // a loop: opening it fails later, as it should
    return p.string();
}

std::optional<std::string> locate(const std::string& path, Destination& d) {
    if (path.empty()) return std::string("no file name given");
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return path + " is a folder, not a file";
        if (!S_ISREG(info.st_mode)) {
            d.file = path;
            d.inPlace = true;
            return std::nullopt;
        }
        d.mode = info.st_mode & 07777;
    } else {
        d.mode = newFileMode();
    }
    d.file = resolveLinks(path);
    return std::nullopt;
}

constexpr std::string_view kTemporaryMark = ".nebrix-";

// The hidden name for destination's temporary: ".NAME.nebrix-PID.XXXXXX".
// The mark and the process id let a later run tell the leftovers of a
// process that was killed from anything else (removeStaleTemporaries).
std::string temporaryName(const std::string& destination) {
    // Built by appending: GCC 12 warns falsely on "." + string here.
    std::string name(".");
    name.append(fs::path(destination).filename().string())
        .append(kTemporaryMark)
        .append(std::to_string(::getpid()))
        .append(".XXXXXX");
    return name;
}

// Makes that file beside destination, so the rename stays on one file
// system. Returns the descriptor or -1 with errno set.
int makeTemporary(const std::string& destination, std::string& temporary) {
    temporary = (fs::path(destination).parent_path() / temporaryName(destination)).string();
    return ::mkostemp(temporary.data(), O_CLOEXEC);
}

// For ".NAME.nebrix-PID.XXXXXX": NAME and PID; nothing for any other name.
std::optional<std::pair<std::string, pid_t>> parseTemporaryName(const std::string& name) {
    if (name.size() < 2 + kTemporaryMark.size() + 1 + 7 || name[0] != '.') return std::nullopt;
    const std::size_t lastDot = name.size() - 7;
    if (name[lastDot] != '.') return std::nullopt;
    const std::size_t mark = name.rfind(kTemporaryMark, lastDot);
    if (mark == std::string::npos || mark < 2) return std::nullopt;
    const std::string digits = name.substr(mark + kTemporaryMark.size(), lastDot - mark - kTemporaryMark.size());
    if (digits.empty() || digits.size() > 9 || digits[0] == '0') return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    return std::make_pair(name.substr(1, mark - 1), static_cast<pid_t>(std::stol(digits)));
}

// Returns 0 or the errno of the failed write.
int writeAll(int fd, const char* p, std::size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Gives a written temporary (fd still open) its permissions, flushes it to
// the disk, closes it and renames it over destination; removes it on failure.
// Returns 0 or the errno of the step that failed.
int replaceWith(int fd, const std::string& temporary, const std::string& destination, mode_t mode) {
    int error = 0;
    if (::fchmod(fd, mode) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), destination.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());
    return error;
}

}  // namespace

std::string folderOf(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

AtomicOutputFile::~AtomicOutputFile() { discard(); }

std::optional<std::string> AtomicOutputFile::open(const std::string& path) {
    discard();
    path_ = path;
    Destination d;
    if (auto why = locate(path, d)) return why;
    destination_ = d.file;
    mode_ = d.mode;
    error_ = 0;
    buffer_.clear();
    temporary_.clear();
    if (d.inPlace) {
        fd_ = ::open(d.file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) return describe("cannot open " + path, errno);
        return std::nullopt;
    }
    fd_ = makeTemporary(destination_, temporary_);
    if (fd_ < 0) return describe("cannot create a file beside " + path, errno);
    return std::nullopt;
}

void AtomicOutputFile::flushBuffer() {
    if (error_ == 0 && !buffer_.empty()) error_ = writeAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
}

void AtomicOutputFile::write(std::string_view text) {
    if (fd_ < 0 || error_ != 0) return;
    if (buffer_.size() + text.size() <= kBufferSize) {
        buffer_.append(text);
        return;
    }
    flushBuffer();
    if (error_ == 0) error_ = writeAll(fd_, text.data(), text.size());
}

std::optional<std::string> AtomicOutputFile::commit() {
    if (fd_ < 0) return "cannot write " + path_ + ": not open";
    flushBuffer();
    const int fd = fd_;
    fd_ = -1;
    if (temporary_.empty()) {
        if (::close(fd) != 0 && error_ == 0) error_ = errno;
    } else if (error_ != 0) {
        ::close(fd);
        ::unlink(temporary_.c_str());
    } else {
        error_ = replaceWith(fd, temporary_, destination_, mode_);
    }
    if (error_ != 0) return describe("cannot write " + path_, error_);
    return std::nullopt;
}

void AtomicOutputFile::discard() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    buffer_.clear();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view bytes) {
    AtomicOutputFile file;
    if (auto why = file.open(path)) return why;
    file.write(bytes);
    return file.commit();
}

BatchedFiles::~BatchedFiles() { discard(); }

std::optional<std::string> BatchedFiles::write(const std::string& path, std::string_view bytes) {
    Destination d;
    if (auto why = locate(path, d)) return why;
    if (d.inPlace) {
        // Nothing to rename: in order, the pending files go first.
        if (auto why = publish()) return why;
        if (auto why = writeFileAtomically(path, bytes)) return why;
        ++published_;
        return std::nullopt;
    }
    Pending p{path, d.file, {}, -1};
    p.fd = makeTemporary(p.destination, p.temporary);
    if (p.fd < 0) return describe("cannot create a file beside " + path, errno);
    int error = writeAll(p.fd, bytes.data(), bytes.size());
    if (error == 0 && ::fchmod(p.fd, d.mode) != 0) error = errno;
    if (error != 0) {
        ::close(p.fd);
        ::unlink(p.temporary.c_str());
        return describe("cannot write " + path, error);
    }
    // The disk starts on the data now; publish() then mostly waits for
    // writes already under way instead of starting them one file at a time.
    ::sync_file_range(p.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    pending_.push_back(std::move(p));
    return std::nullopt;
}

std::optional<std::string> BatchedFiles::publish() {
    std::optional<std::string> why;
    std::vector<std::string> folders;
    std::size_t k = 0;
    for (; k < pending_.size() && !why; ++k) {
        Pending& p = pending_[k];
        int error = ::fsync(p.fd) != 0 ? errno : 0;
        if (::close(p.fd) != 0 && error == 0) error = errno;
        p.fd = -1;
        if (error == 0 && ::rename(p.temporary.c_str(), p.destination.c_str()) != 0) error = errno;
        if (error != 0) {
            ::unlink(p.temporary.c_str());
            why = describe("cannot write " + p.path, error);
            break;
        }
        ++published_;
        const std::string folder = folderOf(p.destination);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    // The renames themselves reach the disk with their folder.
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int error = fd < 0 ? errno : 0;
        if (fd >= 0 && ::fsync(fd) != 0) error = errno;
        if (fd >= 0) ::close(fd);
        if (error != 0 && !why) why = describe("cannot write in the folder " + folder, error);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(std::min(k + 1, pending_.size())));
    if (why) discard();
    return why;
}

void BatchedFiles::discard() {
    for (Pending& p : pending_) {
        if (p.fd >= 0) ::close(p.fd);
        ::unlink(p.temporary.c_str());
    }
    pending_.clear();
}

std::optional<std::string> reserveTemporaryBeside(const std::string& path, std::string& temporary) {
    Destination d;
    if (auto why = locate(path, d)) return why;
    const int fd = makeTemporary(d.file, temporary);
    if (fd < 0) return describe("cannot create a file beside " + path, errno);
    ::close(fd);
    return std::nullopt;
}

std::optional<std::string> publishTemporary(const std::string& temporary, const std::string& path) {
    struct Remove {
        const std::string& name;
        ~Remove() { ::unlink(name.c_str()); }
    };
    Destination d;
    if (auto why = locate(path, d)) {
        Remove gone{temporary};
        return why;
    }
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Remove gone{temporary};
        return describe("cannot write " + path, errno);
    }
    if (!d.inPlace) {
        if (const int error = replaceWith(fd, temporary, d.file, d.mode)) return describe("cannot write " + path, error);
        return std::nullopt;
    }
    Remove gone{temporary};
    AtomicOutputFile out;
    std::optional<std::string> why = out.open(path);
    char chunk[1 << 16];
    while (!why) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = describe("cannot write " + path, errno);
        if (n <= 0) break;
        out.write(std::string_view(chunk, static_cast<std::size_t>(n)));
    }
    ::close(fd);
    if (!why) why = out.commit();
    return why;
}

std::vector<std::string> removeStaleTemporaries(const std::string& folder,
                                                const std::function<bool(const std::string&)>& mine) {
    std::vector<std::string> removed;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
        const std::string name = entry.path().filename().string();
        const auto parsed = parseTemporaryName(name);
        if (!parsed || !mine(parsed->first)) continue;
        // Only a plain file of ours, left by a process that is gone: a
        // running writer (here or with another id) keeps its file.
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        if (parsed->second == ::getpid() || ::kill(parsed->second, 0) == 0 || errno != ESRCH) continue;
        if (::unlink(entry.path().c_str()) == 0) removed.push_back(entry.path().string());
    }
    return removed;
}

std::optional<std::string> probeWritableFolder(const std::string& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return "cannot write in the folder " + folder + ": it does not exist";
    if (!fs::is_directory(folder, ec)) return "cannot write in " + folder + ": it is not a folder";
    std::string probe = (fs::path(folder) / ".nebrix-probe.XXXXXX").string();
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return describe("cannot write in the folder " + folder, errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

std::string temporaryNameFor(const std::string& path) { return temporaryName(resolveLinks(path)); }

std::optional<std::string> checkWritable(const std::string& path) {
    Destination d;
    if (auto why = locate(path, d)) return why;
    if (d.inPlace) {
        // A device is opened without truncating, so the check changes
        // nothing. A pipe is not: closing a writer of it would end what its
        // reader sees.
        struct stat info {};
        if (::stat(d.file.c_str(), &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)))
            return std::nullopt;
        const int fd = ::open(d.file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return describe("cannot write " + path, errno);
        ::close(fd);
        return std::nullopt;
    }
    const std::string folder = folderOf(d.file);
    if (auto why = probeWritableFolder(folder)) return why;
    const std::string name = temporaryName(d.file);
    long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    if (name.size() > static_cast<std::size_t>(limit))
        return "the name " + fs::path(d.file).filename().string() + " is too long to be written safely: its " +
               "temporary name beside it would have " + std::to_string(name.size()) + " bytes, more than the " +
               std::to_string(limit) + " a name may have there";
    return std::nullopt;
}

}  // namespace nebrix

namespace nebrix {

std::optional<std::string> writeFileInFolder(int folder, const std::string& name, std::string_view bytes,
                                             const std::string& shown) {
    // The replaced file's permissions when it is a plain file; a link's
    // say nothing of the file that replaces it.
    struct stat info {};
    const bool present = ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (present && S_ISDIR(info.st_mode)) return shown + " is a folder, not a file";
    const mode_t mode = present && S_ISREG(info.st_mode) ? (info.st_mode & 07777) : newFileMode();
    // mkostemp takes a path; the random part is made here instead.
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = temporaryName(name);
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                             reinterpret_cast<std::uintptr_t>(&temporary) ^ (attempt * 0xBF58476D1CE4E5B9ull) ^
                             static_cast<std::uint64_t>(::time(nullptr));
        for (std::size_t k = temporary.size() - 6; k < temporary.size(); ++k) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            temporary[k] = letters[(seed >> 33) % (sizeof letters - 1)];
        }
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return describe("cannot create a file beside " + shown, errno);
    int error = writeAll(fd, bytes.data(), bytes.size());
    if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return describe("cannot write " + shown, error);
    }
    return std::nullopt;
}

std::optional<std::string> readFileInFolder(int folder, const std::string& name, std::size_t limit,
                                            std::string& bytes) {
    bytes.clear();
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? std::string("it is a link") : std::string(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::string("it is not a regular file");
    }
    bytes.resize(limit);
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, bytes.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    ::close(fd);
    return std::nullopt;
}

}  // namespace nebrix
