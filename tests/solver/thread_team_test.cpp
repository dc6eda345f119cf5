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

// Chunks a thread claims stay with it from job to job when nothing delays
// either thread: the caller starts from the first chunk, the workers from the
// last, so the caller always runs chunk 0 and never the last of several.
TEST(ThreadTeam, CallerClaimsFromTheFront) {
    ThreadTeam team(2);
    for (int job = 0; job < 100; ++job) {
        std::vector<int> owner(6, -1);
        team.run(6, [&](int chunk, int thread) { owner[static_cast<std::size_t>(chunk)] = thread; });
        ASSERT_EQ(owner[0], 0);
        // The caller claims in ascending order, so chunks it ran form a run from 0.
        bool seenOther = false;
        for (int c = 0; c < 6; ++c) {
            if (owner[static_cast<std::size_t>(c)] != 0) seenOther = true;
            else ASSERT_FALSE(seenOther) << "job " << job << ": the caller ran chunk " << c << " after a worker's";
        }
    }
}

}  // namespace
}  // namespace nebrix
