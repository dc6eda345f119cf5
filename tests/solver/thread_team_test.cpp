#include "thread_team.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace nebrix {
namespace {

// Every chunk of every job runs exactly once, on a thread index of the team,
// also when jobs come back to back with chunk counts from 1 to many.
TEST(ThreadTeam, RunsEveryChunkOnceForJobsBackToBack) {
    for (int threads : {1, 2, 3, 8}) {
        ThreadTeam team(threads);
        for (int job = 0; job < 400; ++job) {
            const int chunks = 1 + job % 37;
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(chunks));
            std::atomic<bool> badThread{false};
            team.run(chunks, [&](int chunk, int thread) {
                runs[static_cast<std::size_t>(chunk)].fetch_add(1);
                if (thread < 0 || thread >= threads) badThread = true;
            });
            for (int c = 0; c < chunks; ++c)
                ASSERT_EQ(runs[static_cast<std::size_t>(c)].load(), 1) << threads << " threads, job " << job << ", chunk " << c;
            ASSERT_FALSE(badThread);
        }
    }
}

// The pressure sweeps run one chunk per thread, each following the progress
// of the chunk below it: whatever order the threads claim them in, no chunk
// may be left waiting for one that nobody runs.
TEST(ThreadTeam, ChunksWaitingForLowerOnesFinish) {
    for (int threads : {2, 3, 5}) {
        ThreadTeam team(threads);
        Progress progress(threads);
        for (int job = 0; job < 200; ++job) {
            progress.reset();
            const long steps = 50;
            team.run(threads, [&](int chunk, int) {
                for (long k = 1; k <= steps; ++k) {
                    if (chunk > 0) progress.awaitSteps(chunk - 1, k);
                    progress.publish(chunk, k);
                }
            });
        }
    }
}

// Chunks a thread claims stay with it from job to job: the caller takes them
// from the first up, the workers from the last down, so the caller's chunks
// are always the lowest ones (none at all if the workers took every chunk
// before it got to claim one).
TEST(ThreadTeam, CallerTakesTheLowestChunks) {
    ThreadTeam team(2);
    for (int job = 0; job < 100; ++job) {
        std::vector<int> owner(6, -1);
        team.run(6, [&](int chunk, int thread) { owner[static_cast<std::size_t>(chunk)] = thread; });
        bool seenWorker = false;
        for (int c = 0; c < 6; ++c) {
            if (owner[static_cast<std::size_t>(c)] != 0) seenWorker = true;
            else ASSERT_FALSE(seenWorker) << "job " << job << ": the caller ran chunk " << c << " above a worker's";
        }
    }
}

}  // namespace
}  // namespace nebrix
