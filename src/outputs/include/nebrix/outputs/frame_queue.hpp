#pragma once
// The frames' own thread. The run hands over each frame's density and goes
// on stepping; drawing, encoding, writing and piping to the video happen on
// this thread, one frame after the other in the order handed over. The queue
// is bounded, so memory stays flat however long the run: the run waits only
// while it is full.
//
// What the thread writes is put in place in batches (flush): after
// kFlushFrames frames, or once the oldest unflushed frame is kFlushDelay
// old, and whenever the run waits for the queue to empty (drain).
//
// The first failure ends the work: the frames written before it are still
// flushed, the frames after it are dropped, and the run hears of it at its
// next hand-over or drain.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nebrix {

class FrameQueue {
public:
    struct Job {
        long long index = 0;  // of the frame in the run, from 0
        long long step = 0;
        std::vector<double> density;
        // The colour the smoke carries: the red, green and blue fields,
        // each as long as density; empty for grey smoke.
        std::array<std::vector<double>, 3> colour;
        bool grey() const { return colour[0].empty(); }
    };
    struct Failure {
        std::string why;
        long long step = 0;  // of the frame that failed
        // Memory ran out on the frames' thread: the run ends as it would
        // had it run out itself.
        bool outOfMemory = false;
    };
    using Write = std::function<std::optional<std::string>(const Job&)>;
    using Flush = std::function<std::optional<std::string>()>;

    static constexpr std::size_t kFlushFrames = 64;
    static constexpr std::chrono::milliseconds kFlushDelay{500};

    // capacity: frames waiting at most (at least 1).
    FrameQueue(Write write, Flush flush, std::size_t capacity);
    // Finishes the frames handed over (unless the work failed) and ends the thread.
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Queues the frame, waiting while the queue is full. Returns the
    // failure so far instead, and the frame is not queued then.
    std::optional<Failure> push(Job job);
    // Waits until every frame handed over is written and flushed. Returns
    // the failure, if any.
    std::optional<Failure> drain();
    std::optional<Failure> failure() const;

private:
    void run();

    Write write_;
    Flush flush_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool flushWanted_ = false;  // drain() waits for a flush
    bool ending_ = false;
    std::optional<Failure> failure_;
    std::thread thread_;
};

}  // namespace nebrix
