// The frames' own thread: frames come out in the order handed over, the
// queue never holds more than its capacity, and a failure keeps what was
// written before it and drops what came after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "nebrix/outputs/frame_queue.hpp"

namespace nebrix {
namespace {

struct Recorder {
    std::mutex mutex;
    std::vector<long long> written, flushed;
    long long failAt = -1;
    std::atomic<bool> slow{false};
};

FrameQueue makeQueue(Recorder& r, std::size_t capacity) {
    return FrameQueue(
        [&r](const FrameQueue::Job& job) -> std::optional<std::string> {
            if (r.slow) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (job.step == r.failAt) return "cannot write frame " + std::to_string(job.index);
            std::lock_guard lock(r.mutex);
            r.written.push_back(job.index);
            return std::nullopt;
        },
        [&r]() -> std::optional<std::string> {
            std::lock_guard lock(r.mutex);
            r.flushed = r.written;
            return std::nullopt;
        },
        capacity);
}

TEST(FrameQueue, WritesInOrderAndEveryFrameIsInPlaceAfterADrain) {
    Recorder r;
    r.slow = true;
    auto queue = makeQueue(r, 3);
    std::vector<long long> expected;
    for (long long k = 0; k < 40; ++k) {
        ASSERT_FALSE(queue.push({k, 10 * k, std::vector<double>(4, double(k)), {}}));
        expected.push_back(k);
    }
    EXPECT_FALSE(queue.drain());
    std::lock_guard lock(r.mutex);
    EXPECT_EQ(r.written, expected);
    EXPECT_EQ(r.flushed, expected);
}

TEST(FrameQueue, AFailureKeepsTheFramesBeforeItAndRefusesTheRest) {
    Recorder r;
    r.failAt = 50;  // the frame of step 50, index 5
    auto queue = makeQueue(r, 2);
    std::optional<FrameQueue::Failure> failed;
    long long k = 0;
    for (; k < 1000 && !failed; ++k) failed = queue.push({k, 10 * k, {}, {}});
    if (!failed) failed = queue.drain();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->why, "cannot write frame 5");
    EXPECT_EQ(failed->step, 50);
    // The run learns of it at a later hand-over, which is refused.
    EXPECT_LT(k, 1000);
    EXPECT_TRUE(queue.push({k, 10 * k, {}, {}}));
    ASSERT_TRUE(queue.drain());
    std::lock_guard lock(r.mutex);
    EXPECT_EQ(r.written, (std::vector<long long>{0, 1, 2, 3, 4}));
    EXPECT_EQ(r.flushed, r.written);
}

TEST(FrameQueue, FramesAreInPlaceSoonWithoutADrain) {
    Recorder r;
    auto queue = makeQueue(r, 4);
    ASSERT_FALSE(queue.push({0, 0, {}, {}}));
    const auto deadline = std::chrono::steady_clock::now() + FrameQueue::kFlushDelay * 20;
    for (;;) {
        {
            std::lock_guard lock(r.mutex);
            if (r.flushed.size() == 1) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the frame was never put in place";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace
}  // namespace nebrix
