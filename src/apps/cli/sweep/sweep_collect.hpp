#pragma once
// Collecting a sweep: what each run left (its record, its metrics table, its
// last density), read as untrusted files, into the summary (summary.csv) and
// the montage (montage.png) in the --out folder.
#include <string>
#include <vector>

#include "nebrix/cli/sweep_context.hpp"
#include "sweep_plan.hpp"

namespace nebrix::cli {

// Writes the summary and the montage from the runs' folders. startStatuses
// holds, per run, the status a run this call started ended with (empty for
// --collect); given is --out as the user wrote it. Returns the exit status.
int finish(const Sweep& sweep, const std::vector<int>& startStatuses, const std::string& given,
           const SweepContext& context);

}  // namespace nebrix::cli
