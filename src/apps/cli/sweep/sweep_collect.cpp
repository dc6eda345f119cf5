#include "sweep_collect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "nebrix/cli/exit_codes.hpp"
#include "nebrix/core/printable.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/png_file.hpp"
#include "sweep_montage.hpp"
#include "sweep_records.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

namespace {

// The longest line a metrics table may hold. The renderer writes a row of at
// most nine numbers into a buffer of 256 bytes, so four times that is generous
// for any row it wrote and small enough that a damaged or foreign file (one
// line of many megabytes) is refused while it is read, not held in memory.
constexpr std::size_t kRowBytes = 1024;

// The most a metrics table of a run can hold: a header and a row per frame.
std::size_t metricsLimit(const RenderRequest& request) {
    const long long every = std::max(1LL, request.every);
    const unsigned long long rows = static_cast<unsigned long long>(std::max(0LL, request.steps) / every) + 3;
    return static_cast<std::size_t>(std::min<unsigned long long>(rows, 1ULL << 24) * kRowBytes);
}

// The l1 column of a finished run's metrics table: the last row's value as
// written, and the smallest value with its step. Every cell of every row
// must be a finite number and the steps must grow; returns why not, or nothing.
// The table is read a line at a time, so what it costs is one row whatever
// the file holds; a stop request ends the read.
std::optional<std::string> readMetrics(const std::string& path, std::size_t limit, RunResult& result,
                                       const std::function<bool()>& stopped) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return "its metrics.csv: " + std::string(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return "its metrics.csv: " + std::string(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return std::string("its metrics.csv: not a regular file");
    if (static_cast<unsigned long long>(info.st_size) > limit)
        return std::string("its metrics.csv: larger than such a file can be");

    auto split = [](const std::string& line) {
        std::vector<std::string> cells;
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = line.find(',', start);
            cells.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) return cells;
            start = comma + 1;
        }
    };
    std::vector<std::string> header;
    int stepColumn = -1, l1Column = -1;
    double smallest = INFINITY, lastStep = -1;
    int row = 0;  // the lines taken so far; the header is line 0
    auto take = [&](const std::string& line) -> std::optional<std::string> {
        if (row++ == 0) {
            header = split(line);
            for (std::size_t c = 0; c < header.size(); ++c) {
                if (header[c] == "step") stepColumn = static_cast<int>(c);
                if (header[c] == "l1") l1Column = static_cast<int>(c);
            }
            if (stepColumn < 0 || l1Column < 0) return std::string("its metrics.csv has no step and l1 columns");
            return std::nullopt;
        }
        const int at = row - 1;
        const std::vector<std::string> cells = split(line);
        if (cells.size() != header.size()) return "its metrics.csv row " + std::to_string(at) + " is malformed";
        for (const std::string& cell : cells) {
            char* end = nullptr;
            errno = 0;
            const double value = std::strtod(cell.c_str(), &end);
            if (cell.empty() || end != cell.c_str() + cell.size() || errno == ERANGE || !std::isfinite(value))
                return "its metrics.csv row " + std::to_string(at) + " holds '" + cell.substr(0, 24) +
                       "', not a finite number";
        }
        const std::string& stepText = cells[static_cast<std::size_t>(stepColumn)];
        const double step = std::strtod(stepText.c_str(), nullptr);
        if (step <= lastStep || step != std::floor(step))
            return "its metrics.csv row " + std::to_string(at) + " has step " + stepText + " after " +
                   describeSeconds(lastStep).substr(0, describeSeconds(lastStep).find('.'));
        lastStep = step;
        const std::string& l1 = cells[static_cast<std::size_t>(l1Column)];
        result.finalL1 = l1;
        const double value = std::strtod(l1.c_str(), nullptr);
        if (value < smallest) {
            smallest = value;
            result.minL1 = l1;
            result.minStep = stepText;
        }
        return std::nullopt;
    };
    auto tooLong = [&] {
        return (row == 0 ? std::string("its metrics.csv header") : "its metrics.csv row " + std::to_string(row)) +
               " is longer than " + std::to_string(kRowBytes) + " bytes, which no metrics row is";
    };

    std::string line;
    std::size_t total = 0;
    char buffer[1 << 16];
    while (true) {
        if (stopped()) return std::string("its metrics.csv: interrupted");
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "its metrics.csv: " + std::string(std::strerror(errno));
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
        if (total > limit) return std::string("its metrics.csv: larger than such a file can be");
        const char* from = buffer;
        const char* const end = buffer + n;
        while (from < end) {
            const char* newline = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
            const char* upTo = newline ? newline : end;
            if (line.size() + static_cast<std::size_t>(upTo - from) > kRowBytes) return tooLong();
            line.append(from, upTo);
            if (!newline) break;
            if (auto why = take(line)) return why;
            line.clear();
            from = newline + 1;
        }
    }
    // A last line without its newline is a row all the same.
    if (!line.empty())
        if (auto why = take(line)) return why;
    if (row == 0) return std::string("its metrics.csv is empty");
    if (row == 1) return std::string("its metrics.csv has no rows");
    return std::nullopt;
}

// What run k left: its record (status and seconds) where the sweep kept one;
// else, for a run started elsewhere from a printed command, finished when it
// wrote its last density. A finished run's metrics and density must read as
// such.
RunResult resultOf(const Sweep& sweep, std::size_t k, int startStatus, const std::function<bool()>& stopped) {
    RunResult result;
    const SweepRunFiles files = sweepRunFiles(sweep.out, sweep.runs[k]);
    const RunCheck& check = sweep.checks[k];
    std::error_code ec;
    const auto record = readRecord(files.record);
    if (record) {
        result.status = std::to_string(record->status);
        result.seconds = describeSeconds(record->seconds);
        result.failed = record->status != 0;
    } else if (startStatus >= 0) {
        result.status = std::to_string(startStatus);  // it could not be started, so it has no folder to record in
    } else if (!fs::is_directory(files.folder, ec)) {
        result.status = "missing";
    } else {
        result.failed = stateOf(files) != RunState::Finished;
        result.status = result.failed ? "unfinished" : "0";
    }
    if (result.failed) return result;
    if (auto why = readMetrics(files.metrics, metricsLimit(check.request), result, stopped)) {
        result = RunResult{};
        result.status = "bad metrics";
        result.why = *why;
        return result;
    }
    result.picture = readTile(files.dump, check.scene.gridSize());
    if (!result.picture) {
        result.failed = true;
        result.status = "unreadable";
    }
    return result;
}

std::string summaryCsv(const Sweep& sweep, const std::vector<RunResult>& results) {
    std::string csv;
    for (const SweepAxis& axis : sweep.axes) csv += axis.key + ",";
    csv += "min_l1,final_l1,min_l1_step,seconds,status\n";
    for (std::size_t k = 0; k < results.size(); ++k) {
        for (const auto& value : sweep.runs[k].values) csv += value.second + ",";
        const RunResult& r = results[k];
        csv += r.minL1 + "," + r.finalL1 + "," + r.minStep + "," + r.seconds + "," + r.status + "\n";
    }
    return csv;
}

}  // namespace

int finish(const Sweep& sweep, const std::vector<int>& startStatuses, const std::string& given,
           const SweepContext& context) {
    auto stopped = [&] { return context.stopRequested && *context.stopRequested > 0; };
    std::vector<RunResult> results;
    std::vector<std::string> failed;
    for (std::size_t k = 0; k < sweep.runs.size(); ++k) {
        if (stopped()) {
            context.err << "nebrix-render sweep: interrupted; no summary was written.\n";
            return kExitInterrupted;
        }
        results.push_back(resultOf(sweep, k, startStatuses.empty() ? -1 : startStatuses[k], stopped));
        if (results.back().failed) failed.push_back(sweep.runs[k].folderName + " (" + results.back().status + ")");
    }
    if (stopped()) {
        context.err << "nebrix-render sweep: interrupted; no summary was written.\n";
        return kExitInterrupted;
    }
    for (std::size_t k = 0; k < results.size(); ++k)
        if (!results[k].why.empty())
            context.err << "nebrix-render sweep: " << printable(sweep.runs[k].folderName + ": " + results[k].why)
                        << ".\n";
    // What a sweep killed while writing these left behind.
    removeStaleTemporaries(sweep.out, [](const std::string& name) { return name == kSummaryName || name == kMontageName; });
    const std::string summary = (fs::path(sweep.out) / kSummaryName).string();
    const std::string picture = (fs::path(sweep.out) / kMontageName).string();
    if (auto why = writeFileAtomically(summary, summaryCsv(sweep, results))) {
        context.err << "nebrix-render sweep: " << printable(*why) << '\n';
        return kExitOutputFailed;
    }
    if (auto why = writePng(picture, sweepMontage(sweep, results))) {
        context.err << "nebrix-render sweep: " << printable(*why) << '\n';
        return kExitOutputFailed;
    }
    const std::string where = (fs::path(given) / kSummaryName).string();
    context.out << "wrote " << where << " and " << (fs::path(given) / kMontageName).string() << " ("
                << sweep.runs.size() << (sweep.runs.size() == 1 ? " run)\n" : " runs)\n");
    if (failed.empty()) return kExitDone;
    std::string list;
    for (std::size_t k = 0; k < failed.size() && k < 5; ++k) list += (k ? ", " : "") + failed[k];
    if (failed.size() > 5) list += ", ...";
    context.err << "nebrix-render sweep: " << failed.size() << " of " << sweep.runs.size()
                << " runs failed: " << printable(list) << "; see " << printable(where) << ".\n";
    return kExitSomeRunsFailed;
}

}  // namespace nebrix::cli
