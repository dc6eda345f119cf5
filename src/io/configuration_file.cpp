#include "nebrix/io/configuration_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

namespace nebrix {

std::string formatConfiguration(const Configuration& c) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << c.N << '\n'
        << c.vf << '\n'
        << c.vd << '\n'
        << c.vg << '\n'
        << c.sigma << '\n'
        << c.dt << '\n'
        << c.sourcePath << '\n'
        << c.targetPath << '\n';
    return out.str();
}

void readConfiguration(std::istream& in, Configuration& c) {
    in.imbue(std::locale::classic());
    std::string first, second;
    // Each number goes through a temporary: a stream stores a clamped value
    // on overflow, which must not reach the member.
    auto readInt = [&](std::int32_t& member) {
        std::int32_t value{};
        if (!(in >> value)) return false;
        member = value;
        return true;
    };
    auto readDouble = [&](double& member) {
        double value{};
        if (!(in >> value)) return false;
        member = value;
        return true;
    };
    if (readInt(c.N) && readDouble(c.vf) && readDouble(c.vd) && readDouble(c.vg) &&
        readDouble(c.sigma) && readDouble(c.dt) && (in >> first))
        in >> second;
    c.sourcePath = first;
    c.targetPath = second;
}

bool loadConfiguration(const std::string& path, Configuration& c) {
    std::ifstream in(path);
    if (!in.is_open()) return false;
    // A directory "opens" as a stream but reads nothing; it is no file.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    readConfiguration(in, c);
    return true;
}

namespace {

std::string errorText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string writeInPlace(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return errorText("cannot open " + path, errno);
    bool ok = writeAll(fd, text);
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    return ok ? std::string() : errorText("cannot write " + path, error);
}

}  // namespace

std::string saveConfiguration(const std::string& path, const Configuration& c) {
    namespace fs = std::filesystem;
    if (path.empty()) return "no file name given";

    // Replace what a symbolic link points to, not the link itself.
    std::error_code ec;
    fs::path destination = path;
    if (fs::is_symlink(destination, ec)) {
        const fs::path resolved = fs::weakly_canonical(destination, ec);
        if (!ec) destination = resolved;
    }
    if (fs::is_directory(destination, ec)) return path + " is a folder";

    // Keep the permissions of a file that is replaced; a new file gets the
    // usual ones (0666 less the umask).
    struct stat old {};
    mode_t mode;
    if (::stat(destination.c_str(), &old) == 0) {
        // A device or pipe cannot be replaced by renaming (that would put a
        // plain file in its place); it is written in place instead.
        if (!S_ISREG(old.st_mode)) return writeInPlace(destination.string(), formatConfiguration(c));
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    // A hidden name beside the destination, so the rename stays on one file system.
    std::string hiddenName(".");
    hiddenName.append(destination.filename().string()).append(".XXXXXX");
    std::string temporary = (destination.parent_path() / hiddenName).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return errorText("cannot create a file beside " + path, errno);

    const std::string text = formatConfiguration(c);
    bool ok = writeAll(fd, text);
    int error = errno;
    if (ok && ::fchmod(fd, mode) != 0) {
        ok = false;
        error = errno;
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.c_str(), destination.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return errorText("cannot write " + path, error);
    }
    return {};
}

}  // namespace nebrix
