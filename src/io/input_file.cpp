#include "nebrix/io/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nebrix {

InputFile::~InputFile() { close(); }

void InputFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<std::string> InputFile::open(const std::string& path) {
    close();
    path_ = path;
    atEnd_ = false;
    interrupted_ = false;
    sizeHint_ = 0;
    if (path.empty()) return std::string("no file name given");
    // No retry on EINTR: a FIFO without a writer blocks here, and Ctrl-C must
    // end that wait.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        const int e = errno;
        interrupted_ = e == EINTR;
        return std::string(interrupted_ ? "interrupted while waiting to open it" : std::strerror(e));
    }
    // A folder opens, but holds no bytes: it is no input.
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode)) {
        close();
        return std::string("it is a folder");
    }
    sizeHint_ = S_ISREG(info.st_mode) && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    return std::nullopt;
}

std::optional<std::string> InputFile::readMore(std::string& into, std::size_t count) {
    if (fd_ < 0) return std::string("not open");
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    while (count > 0 && !atEnd_) {
        const std::size_t start = into.size();
        const std::size_t want = std::min(count, kChunk);
        into.resize(start + want);
        const ssize_t n = ::read(fd_, into.data() + start, want);
        if (n < 0) {
            const int e = errno;
            into.resize(start);
            // Also a signal: the renderer's handlers do not restart calls, so
            // that Ctrl-C ends a read from a pipe nobody writes to.
            interrupted_ = e == EINTR;
            return std::string(interrupted_ ? "interrupted while reading it" : std::strerror(e));
        }
        into.resize(start + static_cast<std::size_t>(n));
        if (n == 0) atEnd_ = true;
        count -= static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

}  // namespace nebrix
