/*
 * Counts the frames of a run and derives a plot's path from that of the metrics file, giving an
 * empty string unless that path is a regular file or does not exist yet.
 */
#include "nebrix/outputs/outputs_plan.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace nebrix {

namespace {

// Whether path, as written or with its links followed, lies in /dev or /proc.
bool inSystemFolder(const std::string& path) {
    auto inside = [](const std::filesystem::path& p) {
        const std::string text = p.string();
        return text.rfind("/dev/", 0) == 0 || text.rfind("/proc/", 0) == 0;
    };
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // Tested before links are followed: /dev/stdout redirected to a file would resolve to an
    // ordinary path.
    if (!ec && inside(absolute.lexically_normal())) return true;
    const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
    return !ec && inside(real);
}

bool derivesPlot(const std::string& metricsPath) {
    if (metricsPath.empty()) return false;
    struct stat info {};
    if (::stat(metricsPath.c_str(), &info) == 0) return S_ISREG(info.st_mode) && !inSystemFolder(metricsPath);
    return errno == ENOENT && !inSystemFolder(metricsPath);
}

}  // namespace

// Counts step 0, each multiple of every and a last step that falls between: 10 steps with every 4
// give 0, 4, 8 and 10, so 4. every must not be zero.
unsigned long long framesOfRun(long long steps, long long every) {
    return static_cast<unsigned long long>(steps / every) + 1 + (steps % every != 0 ? 1 : 0);
}

std::string plotBesideMetrics(const std::string& metricsPath) {
    if (!derivesPlot(metricsPath)) return {};
    const std::filesystem::path metrics(metricsPath);
    return (metrics.parent_path() / (metrics.stem().string() + "-plot.png")).string();
}

}  // namespace nebrix
