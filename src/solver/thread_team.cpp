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

// Every atomic operation here is sequentially consistent: a job costs only a
// handful of them, and the reasoning stays simple.
void ThreadTeam::dispatch(Function function, void* context, int chunks) {
    Shared& s = *shared;
    const std::uint32_t generation = s.generation.load() + 1;
    s.function.store(function);
    s.context.store(context);
    s.chunks.store(chunks);
    s.done.store(0);
    s.claim.store(std::uint64_t{generation} << 32 | std::uint64_t(chunks));
    s.generation.store(generation);
    s.generation.notify_all();
    drain(s, generation, 0);
    for (int round = 0;; ++round) {
        const int finished = s.done.load();
        if (finished == chunks) break;
        if (round < kSpinRounds) relax();
        else s.done.wait(finished);
    }
}

void ThreadTeam::drain(Shared& s, std::uint32_t generation, int thread) {
    std::uint64_t claim = s.claim.load();
    for (;;) {
        if (claim >> 32 != generation) return;
        const auto front = static_cast<int>(claim >> 16 & 0xffffu);
        const auto back = static_cast<int>(claim & 0xffffu);  // one past the last unclaimed chunk
        if (front >= back) return;
        // Read before claiming: while a chunk of this job is unclaimed, the
        // job cannot be over, so these still belong to it. Once it has no
        // chunk left they may belong to the next job, but then no claim on
        // this word can succeed.
        const int chunks = s.chunks.load();
        const Function function = s.function.load();
        void* const context = s.context.load();
        // The calling thread takes chunks from the front, the workers from
        // the back, so a thread keeps to the same part of the work from one
        // job to the next and finds its rows still in its own caches.
        const bool fromFront = thread == 0;
        const std::uint64_t claimed = fromFront ? claim + (std::uint64_t{1} << 16) : claim - 1;
        if (!s.claim.compare_exchange_weak(claim, claimed)) continue;
        function(context, fromFront ? front : back - 1, thread);
        if (s.done.fetch_add(1) + 1 == chunks) s.done.notify_all();
        claim = s.claim.load();
    }
}

void ThreadTeam::work(Shared& s, int thread) {
    std::uint32_t seen = 0;
    for (;;) {
        std::uint32_t now = 0;
        for (int round = 0;; ++round) {
            now = s.generation.load();
            if (now != seen) break;
            if (round < kSpinRounds) relax();
            else s.generation.wait(now);
        }
        seen = now;
        if (s.stopping.load()) return;
        drain(s, now, thread);
    }
}

long Progress::awaitSteps(int part, long steps) const {
    const std::atomic<long>& done = counters[part].done;
    for (int round = 0;; ++round) {
        const long now = done.load();
        if (now >= steps) return now;
        if (round < kSpinRounds) relax();
        else std::this_thread::yield();
    }
}

}  // namespace nebrix
