#include "thread_policy.hpp"

#include <algorithm>
#include <cmath>

namespace nebrix {

void ThreadPolicy::resize(int count) {
    progress_ = Progress(count);
    if (!sweepSplitFixed) firstGroupSweeps = kPressureSweeps / 2;
    if (!rowSplitFixed) firstThreadRows = 0.5;
    team_.resize(count);
}

void ThreadPolicy::setRowSplit(double firstThreadFraction) {
    rowSplitFixed = firstThreadFraction > 0.0;  // not NaN either
    firstThreadRows = rowSplitFixed ? std::clamp(firstThreadFraction, 0.1, 0.9) : 0.5;
}

void ThreadPolicy::setSweepSplit(int firstThreadSweeps) {
    sweepSplitFixed = firstThreadSweeps != 0;
    firstGroupSweeps =
        sweepSplitFixed ? std::clamp(firstThreadSweeps, 1, kPressureSweeps - 1) : kPressureSweeps / 2;
}

Index ThreadPolicy::splitRows(Index rows) const {
    return std::clamp<Index>(std::llround(static_cast<double>(rows) * firstThreadRows), 0, rows);
}

// Two cores of a shared machine may run at different speeds, and the
// difference changes over minutes. From the time per row each thread took,
// the fraction that would have given both the same time; the calling thread's
// fraction moves a quarter of the way there, so that one slow share (a thread
// descheduled for a moment) does not throw it far.
void ThreadPolicy::balanceRows(Index rowsFirst, Index rowsSecond, double tookFirst, double tookSecond) {
    if (rowSplitFixed || rowsFirst <= 0 || rowsSecond <= 0 || tookFirst <= 0.0 || tookSecond <= 0.0) return;
    const double perRowFirst = tookFirst / static_cast<double>(rowsFirst);
    const double perRowSecond = tookSecond / static_cast<double>(rowsSecond);
    const double balanced = std::clamp(perRowSecond / (perRowFirst + perRowSecond), 0.25, 0.75);
    firstThreadRows += 0.25 * (balanced - firstThreadRows);
}

int ThreadPolicy::firstThreadSweeps() const { return std::clamp(firstGroupSweeps, 1, kPressureSweeps - 1); }

// Two threads may run at different speeds (another program on one core, or a
// virtual machine's cores placed unevenly by the host). From the time each
// spent per sweep, the split that would have given both the same time; the
// first thread's share moves one sweep at a time towards it, and only when it
// is clearly off, so that noise in the timing does not make it wander.
void ThreadPolicy::balanceSweeps(int split, double busyFirst, double busySecond) {
    if (sweepSplitFixed || busyFirst <= 0.0 || busySecond <= 0.0) return;
    const double perSweepFirst = busyFirst / split;
    const double perSweepSecond = busySecond / (kPressureSweeps - split);
    const double balanced = kPressureSweeps * perSweepSecond / (perSweepFirst + perSweepSecond);
    if (balanced > split + 0.75) firstGroupSweeps = std::min(split + 1, kPressureSweeps - 1);
    else if (balanced < split - 0.75) firstGroupSweeps = std::max(split - 1, 1);
}

}  // namespace nebrix
