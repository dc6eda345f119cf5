#include "thread_team.hpp"

namespace nebrix {

namespace {

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins this many rounds before blocking; long enough to bridge the gap between
// the jobs of one step, short enough not to burn a shared core for long.
constexpr int kSpinRounds = 20000;

}  // namespace

void ThreadTeam::resize(int count) {
    if (!workers.empty()) {
        shared->stopping.store(true);
        shared->generation.fetch_add(1);
        shared->generation.notify_all();
        for (auto& w : workers) w.join();
        workers.clear();
    }
    if (count <= 1) return;
    // Fresh shared state: the old workers are gone, and a moved-from team has none.
    shared = std::make_unique<Shared>();
    Shared* s = shared.get();
    for (int index = 1; index < count; ++index) workers.emplace_back([s, index] { work(*s, index); });
}

void ThreadTeam::dispatch(void (*function)(void*, int), void* context) {
    Shared& s = *shared;
    s.function = function;
    s.context = context;
    s.pending.store(static_cast<int>(workers.size()));
    s.generation.fetch_add(1);
    s.generation.notify_all();
    function(context, 0);
    for (int round = 0;; ++round) {
        const int left = s.pending.load(std::memory_order_acquire);
        if (left == 0) break;
        if (round < kSpinRounds) relax();
        else s.pending.wait(left, std::memory_order_acquire);
    }
}

void ThreadTeam::work(Shared& s, int index) {
    std::uint64_t seen = 0;
    for (;;) {
        for (int round = 0;; ++round) {
            const std::uint64_t now = s.generation.load(std::memory_order_acquire);
            if (now != seen) {
                seen = now;
                break;
            }
            if (round < kSpinRounds) relax();
            else s.generation.wait(now, std::memory_order_acquire);
        }
        if (s.stopping.load()) return;
        s.function(s.context, index);
        if (s.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) s.pending.notify_one();
    }
}

void Progress::awaitSteps(int part, long steps) const {
    const std::atomic<long>& done = counters[part].done;
    for (int round = 0;; ++round) {
        const long now = done.load(std::memory_order_acquire);
        if (now >= steps) return;
        if (round < kSpinRounds) relax();
        else std::this_thread::yield();
    }
}

}  // namespace nebrix
