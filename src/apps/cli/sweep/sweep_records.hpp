#pragma once
// What a run of a sweep left in its folder: the record of how it ended
// (run.csv, which the sweep writes), where it stands (finished, resumable,
// unfinished) and whether a finished run was rendered as this sweep renders
// it. Every file a run left is read as untrusted: bounded, and never a
// device or a FIFO.
#include <optional>
#include <string>

#include "nebrix/render/montage.hpp"
#include "sweep_plan.hpp"

namespace nebrix::cli {

// How a run ended, as the sweep that ran it recorded in its folder (run.csv):
// its exit status and its seconds, summed over the starts that made it.
struct RunRecord {
    int status = 0;
    double seconds = 0.0;
};

// seconds with three decimals, as run.csv and the summary hold them.
std::string describeSeconds(double seconds);

// A file a run left, read whole when it is a regular file of at most limit
// bytes. A device, a FIFO or a link to one is refused unread: each could hold
// the sweep without end. Returns why it was not read, or nothing.
std::optional<std::string> readRunFile(const std::string& path, std::size_t limit, std::string& text);

std::optional<RunRecord> readRecord(const std::string& path);
std::optional<std::string> writeRecord(const std::string& path, const RunRecord& record);

// Where a run stands, from what it left in its folder.
enum class RunState { Missing, Finished, Resumable, Unfinished };
RunState stateOf(const SweepRunFiles& files);

// Whether the finished run k was rendered as this sweep renders it: its
// scene.toml set beside the one this sweep would have it save. Returns why
// not, or nothing.
std::optional<std::string> checkRunMatches(const Sweep& sweep, std::size_t k);

// What a run left in its folder.
struct RunResult {
    std::string status;  // the exit status, or why it is not known
    bool failed = true;
    std::string minL1, finalL1, minStep, seconds;
    std::string why;  // what was wrong with the files of a finished run
    std::optional<GreyPicture> picture;
};

}  // namespace nebrix::cli
