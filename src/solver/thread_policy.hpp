#pragma once
// How the solver spreads its work over threads: which rows of a walk each
// thread takes and, with two threads, how the pressure sweeps are split
// between them. None of it changes a result, only the time a step takes.
#include <chrono>
#include <csignal>

#include "nebrix/core/grid.hpp"
#include "thread_team.hpp"

namespace nebrix {

// The Gauss-Seidel sweeps of one pressure solve (project.cpp); with two
// threads the policy decides how many of them the first relaxes.
inline constexpr int kPressureSweeps = 20;

class ThreadPolicy {
public:
    static constexpr int kMaxThreads = 256;

    int size() const { return team_.size(); }
    // Count threads from now on (1 to kMaxThreads); the splits that are not
    // fixed start again from halves.
    void resize(int count);
    // See SmokeSolver::setRowSplit and setSweepSplit.
    void setRowSplit(double firstThreadFraction);
    void setSweepSplit(int firstThreadSweeps);

    // Calls body(first, last, thread) for consecutive shares of the rows
    // rowFirst..rowLast that together cover them (empty shares are skipped),
    // spread over the team's threads, and returns when all are done. Every
    // share sees the arrays as they were when the call began, except for
    // what it writes itself; thread indexes the per-thread buffers.
    // While a step that gives way to a stop request runs: that request. A
    // walk asked for once it is set does nothing, so that the stages whose
    // rows do not look at it themselves still give way between their walks,
    // each a single pass over the grid; the step is then given up.
    void watch(const volatile std::sig_atomic_t* stop) { stop_ = stop; }
    bool stopAsked() const { return stop_ != nullptr && *stop_ != 0; }

    template <class Body>
    void forRows(Index rowFirst, Index rowLast, Body&& body) {
        if (stopAsked()) return;
        const Index rows = rowLast - rowFirst + 1;
        if (team_.size() == 2) {
            // One share each, split where the speeds the two threads showed
            // make them finish together: every boundary between shares costs
            // rows read or formed twice and lines passed between the cores.
            const Index firstRows = splitRows(rows);
            using Clock = std::chrono::steady_clock;
            Clock::duration took[2] = {};
            int ranBy[2] = {0, 0};
            team_.run(2, [&](int share, int thread) {
                const auto start = Clock::now();
                const Index first = share == 0 ? rowFirst : rowFirst + firstRows;
                const Index last = share == 0 ? rowFirst + firstRows - 1 : rowLast;
                if (first <= last) body(first, last, thread);
                took[share] = Clock::now() - start;
                ranBy[share] = thread;
            });
            if (ranBy[0] == 0 && ranBy[1] == 1)
                balanceRows(firstRows, rows - firstRows, took[0].count(), took[1].count());
            return;
        }
        // A few shares per thread, so a thread that starts late is not waited for long.
        const int shares = team_.size() == 1 ? 1 : 3 * team_.size();
        team_.run(shares, [&](int share, int thread) {
            const Index first = rowFirst + rows * share / shares;
            const Index last = rowFirst + rows * (share + 1) / shares - 1;
            if (first <= last) body(first, last, thread);
        });
    }

    // With two threads: how many sweeps the first relaxes this time (1 to
    // kPressureSweeps - 1), and the update of that from the time each of the
    // two spent relaxing its `split` and kPressureSweeps - split sweeps.
    int firstThreadSweeps() const;
    void balanceSweeps(int split, double busyFirst, double busySecond);

    // The threads, and the counters by which the pipelined sweeps wait for
    // each other.
    ThreadTeam& team() { return team_; }
    Progress& progress() { return progress_; }

private:
    const volatile std::sig_atomic_t* stop_ = nullptr;
    // With two threads: the rows of `rows` the calling thread takes, and the
    // update of its fraction from the time each thread took for its share.
    Index splitRows(Index rows) const;
    void balanceRows(Index rowsFirst, Index rowsSecond, double tookFirst, double tookSecond);

    ThreadTeam team_;
    Progress progress_;
    // With two threads: the fraction of the rows of each walk the calling
    // thread takes. It follows the speeds the two threads showed, so that a
    // core slowed by other work on the machine gets fewer rows.
    double firstThreadRows = 0.5;
    bool rowSplitFixed = false;
    // With two threads: how many of the sweeps the first takes, following
    // their speeds in the last projections in the same way; which thread
    // relaxes a sweep changes no result.
    int firstGroupSweeps = kPressureSweeps / 2;
    bool sweepSplitFixed = false;
};

}  // namespace nebrix
