#pragma once
// A fixed group of threads that share the chunks of one job: the calling
// thread and workers kept waiting between jobs. Each thread claims chunks
// until none is left, so a worker that is slow to wake (on a busy machine) is
// simply left less to do, and the caller never waits for a worker that has not
// started. Jobs come back to back during a step, so an idle worker spins
// briefly before it sleeps.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace nebrix {

class ThreadTeam {
public:
    explicit ThreadTeam(int count = 1) { resize(count); }
    ~ThreadTeam() { resize(1); }
    // A copy is a team of the same size with threads of its own.
    ThreadTeam(const ThreadTeam& other) : ThreadTeam(other.size()) {}
    ThreadTeam& operator=(const ThreadTeam& other) {
        resize(other.size());
        return *this;
    }
    ThreadTeam(ThreadTeam&&) = default;
    ThreadTeam& operator=(ThreadTeam&& other) {
        resize(1);
        shared = std::move(other.shared);
        workers = std::move(other.workers);
        return *this;
    }

    int size() const { return static_cast<int>(workers.size()) + 1; }
    // Stops the workers and starts count - 1 new ones.
    void resize(int count);

    // Calls job(chunk, thread) once for every chunk = 0..chunks-1, on any of
    // the team's threads (thread 0 is the caller, 1..size()-1 the workers; at
    // most 65535 chunks), and returns when all are done. The caller claims
    // chunks in ascending order from the first, the workers in descending
    // order from the last, so with the same chunks each thread mostly gets the
    // same ones from job to job. A chunk may wait for lower ones: the caller
    // is always working on the lowest chunk not yet done or will claim it.
    template <class Job>
    void run(int chunks, Job&& job) {
        if (workers.empty()) {
            for (int chunk = 0; chunk < chunks; ++chunk) job(chunk, 0);
            return;
        }
        dispatch(&call<std::remove_reference_t<Job>>, &job, chunks);
    }

private:
    using Function = void (*)(void*, int, int);
    template <class Job>
    static void call(void* context, int chunk, int thread) {
        (*static_cast<Job*>(context))(chunk, thread);
    }
    struct Shared;
    void dispatch(Function function, void* context, int chunks);
    static void work(Shared& s, int thread);
    // Runs chunks of job `generation` until none is left unclaimed.
    static void drain(Shared& s, std::uint32_t generation, int thread);

    struct Shared {
        // The job's generation in the high 32 bits; the unclaimed chunks are
        // those from the next 16 bits (the first) up to the low 16 (one past
        // the last).
        std::atomic<std::uint64_t> claim{0};
        std::atomic<int> chunks{0};
        std::atomic<std::uint32_t> generation{0};
        std::atomic<int> done{0};
        std::atomic<Function> function{nullptr};
        std::atomic<void*> context{nullptr};
        std::atomic<bool> stopping{false};
    };
    std::unique_ptr<Shared> shared = std::make_unique<Shared>();
    std::vector<std::thread> workers;
};

// Lets the parts of a pipelined job wait for each other's progress. Each part
// publishes how many of its steps are complete; the release/acquire pair makes
// everything written before a step visible to whoever sees the count.
class Progress {
public:
    explicit Progress(int parts = 1) : count(parts), counters(new Counter[parts]) {}
    Progress(const Progress& other) : Progress(other.count) {}
    Progress& operator=(const Progress& other) {
        if (this != &other) *this = Progress(other.count);
        return *this;
    }
    Progress(Progress&&) = default;
    Progress& operator=(Progress&&) = default;

    int parts() const { return count; }
    void reset() {
        for (int p = 0; p < count; ++p) counters[p].done.store(0, std::memory_order_relaxed);
    }
    void publish(int part, long steps) { counters[part].done.store(steps, std::memory_order_release); }
    // How many steps part has completed so far.
    long completed(int part) const { return counters[part].done.load(); }
    // Returns once part has completed at least steps steps, with the count it
    // saw then, which may be more.
    long awaitSteps(int part, long steps) const;

private:
    struct alignas(64) Counter {
        std::atomic<long> done{0};
    };
    int count;
    std::unique_ptr<Counter[]> counters;
};

}  // namespace nebrix
