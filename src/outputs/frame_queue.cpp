/*
 * Runs the write and flush callbacks on one worker thread, fed by a bounded queue. push() and
 * drain() share the state with the worker's run() under mutex_, and one condition variable carries
 * every signal between them, so each waiter tests its own condition again on waking. The worker
 * gives up the lock around both callbacks, so frames can be queued while one is being written.
 */
#include "nebrix/outputs/frame_queue.hpp"

#include <algorithm>
#include <new>
#include <utility>

namespace nebrix {

FrameQueue::FrameQueue(Write write, Flush flush, std::size_t capacity)
    : write_(std::move(write)), flush_(std::move(flush)), capacity_(std::max<std::size_t>(capacity, 1)) {
    // Started in the body, when all members are set, because run() uses them at once.
    thread_ = std::thread([this] { run(); });
}

FrameQueue::~FrameQueue() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::optional<FrameQueue::Failure> FrameQueue::push(Job job) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || jobs_.size() < capacity_; });
    if (failure_) return failure_;
    jobs_.push_back(std::move(job));
    lock.unlock();
    changed_.notify_all();
    return std::nullopt;
}

std::optional<FrameQueue::Failure> FrameQueue::drain() {
    std::unique_lock lock(mutex_);
    flushWanted_ = true;
    changed_.notify_all();
    // The worker clears the flag only once the queue is empty and nothing is unflushed; after a
    // failure the queue empties by being dropped.
    changed_.wait(lock, [&] { return !flushWanted_; });
    return failure_;
}

std::optional<FrameQueue::Failure> FrameQueue::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void FrameQueue::run() {
    using Clock = std::chrono::steady_clock;
    std::size_t unflushed = 0;
    Clock::time_point oldest{};
    auto flush = [&](std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        std::optional<std::string> why = flush_();
        lock.lock();
        unflushed = 0;
        // The first failure stands. The step is -1 because a flush belongs to no single frame.
        if (why && !failure_) failure_ = Failure{*why, -1};
    };
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool idle = jobs_.empty() && (flushWanted_ || ending_);
        // Comes before the drain and ending checks below, so that both find nothing left to flush.
        if (unflushed > 0 && (idle || Clock::now() - oldest >= kFlushDelay)) {
            flush(lock);
            continue;
        }
        if (jobs_.empty()) {
            if (flushWanted_) {
                flushWanted_ = false;
                changed_.notify_all();
            }
            if (ending_) return;
            // Wakes by itself when the oldest unflushed frame falls due, even if no more frames
            // come.
            if (unflushed > 0) changed_.wait_until(lock, oldest + kFlushDelay);
            else changed_.wait(lock);
            continue;
        }
        if (failure_) {
            // Nothing after a failure is written.
            jobs_.clear();
            // Frees a push() waiting on a full queue, which then returns the failure.
            changed_.notify_all();
            continue;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // The place is free before the write starts: a capacity of 2 allows two frames waiting and
        // a third being written.
        changed_.notify_all();
        lock.unlock();
        std::optional<std::string> why;
        bool outOfMemory = false;
        try {
            why = write_(job);
        } catch (const std::bad_alloc&) {
            why = "not enough memory for the frame";
            outOfMemory = true;
        }
        lock.lock();
        if (why) {
            failure_ = Failure{*why, job.step, outOfMemory};
            // What was written before the failure is kept.
            if (unflushed > 0) flush(lock);
            continue;
        }
        if (unflushed++ == 0) oldest = Clock::now();
        if (unflushed >= kFlushFrames) flush(lock);
    }
}

}  // namespace nebrix
