#pragma once

namespace nebrix::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitSomeRunsFailed = 1; // a sweep: a run failed; its summary says which
inline constexpr int kExitBadInput = 2;     // nothing was written
inline constexpr int kExitDiverged = 3;     // what was written before is kept
inline constexpr int kExitOutputFailed = 4; // an output failed during the run
inline constexpr int kExitInterrupted = 130;

}  // namespace nebrix::cli
