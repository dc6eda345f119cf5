#include "nebrix/io/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace nebrix {

namespace fs = std::filesystem;

namespace {

std::string describe(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Writing through a symbolic link replaces what it points to, not the link.
std::string resolveDestination(const std::string& path) {
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
        const fs::path resolved = fs::weakly_canonical(path, ec);
        if (!ec) return resolved.string();
    }
    return path;
}

mode_t modeFor(const std::string& destination) {
    struct stat old {};
    if (::stat(destination.c_str(), &old) == 0 && S_ISREG(old.st_mode)) return old.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// mkstemp beside destination; returns the descriptor or -1 with errno set.
int makeTemporary(const std::string& destination, std::string& temporary) {
    const fs::path dest(destination);
    // Built by appending: GCC 12 warns falsely on "." + string here.
    std::string name(".");
    name.append(dest.filename().string()).append(".XXXXXX");
    temporary = (dest.parent_path() / name).string();
    return ::mkstemp(temporary.data());
}

std::optional<std::string> checkNotFolder(const std::string& path, const std::string& destination) {
    std::error_code ec;
    if (path.empty()) return std::string("no file name given");
    if (fs::is_directory(destination, ec)) return path + " is a folder, not a file";
    return std::nullopt;
}

}  // namespace

std::string folderOf(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

std::optional<std::string> publishTemporary(const std::string& temporary, const std::string& path) {
    const std::string destination = resolveDestination(path);
    if (::chmod(temporary.c_str(), modeFor(destination)) != 0 ||
        ::rename(temporary.c_str(), destination.c_str()) != 0) {
        const int e = errno;
        ::unlink(temporary.c_str());
        return describe("cannot write " + path, e);
    }
    return std::nullopt;
}

std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view bytes) {
    const std::string destination = resolveDestination(path);
    if (auto why = checkNotFolder(path, destination)) return why;
    std::string temporary;
    const int fd = makeTemporary(destination, temporary);
    if (fd < 0) return describe("cannot create a file beside " + path, errno);

    const char* p = bytes.data();
    std::size_t left = bytes.size();
    int error = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return describe("cannot write " + path, error);
    }
    return publishTemporary(temporary, path);
}

AtomicOutputFile::~AtomicOutputFile() { discard(); }

std::optional<std::string> AtomicOutputFile::open(const std::string& path) {
    discard();
    path_ = path;
    destination_ = resolveDestination(path);
    if (auto why = checkNotFolder(path, destination_)) return why;
    const int fd = makeTemporary(destination_, temporary_);
    if (fd < 0) return describe("cannot create a file beside " + path, errno);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        const int e = errno;
        ::close(fd);
        ::unlink(temporary_.c_str());
        return describe("cannot write " + path, e);
    }
    error_ = 0;
    return std::nullopt;
}

void AtomicOutputFile::write(std::string_view text) {
    if (file_ == nullptr || error_ != 0) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) error_ = errno ? errno : EIO;
}

std::optional<std::string> AtomicOutputFile::commit() {
    if (file_ == nullptr) return "cannot write " + path_ + ": not open";
    if (std::fflush(file_) != 0 && error_ == 0) error_ = errno;
    if (std::fclose(file_) != 0 && error_ == 0) error_ = errno;
    file_ = nullptr;
    if (error_ != 0) {
        ::unlink(temporary_.c_str());
        return describe("cannot write " + path_, error_);
    }
    return publishTemporary(temporary_, path_);
}

void AtomicOutputFile::discard() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    ::unlink(temporary_.c_str());
}

std::string reserveTemporaryBeside(const std::string& path, std::string* error) {
    const std::string destination = resolveDestination(path);
    if (auto why = checkNotFolder(path, destination)) {
        if (error) *error = *why;
        return {};
    }
    std::string temporary;
    const int fd = makeTemporary(destination, temporary);
    if (fd < 0) {
        if (error) *error = describe("cannot create a file beside " + path, errno);
        return {};
    }
    ::close(fd);
    return temporary;
}

std::optional<std::string> probeWritableFolder(const std::string& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return "cannot write in the folder " + folder + ": it does not exist";
    if (!fs::is_directory(folder, ec)) return "cannot write in " + folder + ": it is not a folder";
    std::string probe = (fs::path(folder) / ".nebrix-probe.XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return describe("cannot write in the folder " + folder, errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

}  // namespace nebrix
