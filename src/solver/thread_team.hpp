#pragma once
// A fixed group of threads that run the parts of one job together: part 0 on
// the calling thread, the others on workers kept waiting between jobs. Jobs
// come back to back during a step, so an idle worker spins briefly before it
// sleeps.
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
    // Stops the workers and starts size - 1 new ones.
    void resize(int count);

    // Calls part(p) for p = 0..size()-1, each on its own thread, and returns
    // when all have returned.
    template <class Part>
    void run(Part&& part) {
        if (workers.empty()) {
            part(0);
            return;
        }
        dispatch(&call<std::remove_reference_t<Part>>, &part);
    }

private:
    template <class Part>
    static void call(void* context, int p) {
        (*static_cast<Part*>(context))(p);
    }
    struct Shared;
    void dispatch(void (*function)(void*, int), void* context);
    static void work(Shared& s, int index);

    struct Shared {
        std::atomic<std::uint64_t> generation{0};
        std::atomic<int> pending{0};
        std::atomic<bool> stopping{false};
        void (*function)(void*, int) = nullptr;
        void* context = nullptr;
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
    // Returns once part has completed at least steps steps.
    void awaitSteps(int part, long steps) const;

private:
    struct alignas(64) Counter {
        std::atomic<long> done{0};
    };
    int count;
    std::unique_ptr<Counter[]> counters;
};

}  // namespace nebrix
