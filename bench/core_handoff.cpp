// How long a cache line takes to travel from one core to the other and back:
// two threads pass a counter to and fro. Two threads of the solver hand work
// to each other all through a step, so their speed-up depends on this figure,
// which on a virtual machine depends on where the host puts the two cores
// (sharing a last-level cache or not) and can change from one hour to the next.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

struct alignas(64) Line {
    std::atomic<long> value{0};
};

// The mean round trip of `rounds` hand-offs in nanoseconds, or a negative
// value when they take more than a second (the two threads then share a
// core, or another program holds one).
double roundTrip(long rounds) {
    Line ping, pong;
    std::atomic<bool> stop{false};
    std::thread other([&] {
        for (long k = 1; k <= rounds && !stop.load(std::memory_order_relaxed); ++k) {
            while (ping.value.load(std::memory_order_acquire) < k)
                if (stop.load(std::memory_order_relaxed)) return;
            pong.value.store(k, std::memory_order_release);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(1);
    bool late = false;
    for (long k = 1; k <= rounds && !late; ++k) {
        ping.value.store(k, std::memory_order_release);
        for (long spins = 1; pong.value.load(std::memory_order_acquire) < k; ++spins)
            if (spins % 4096 == 0 && std::chrono::steady_clock::now() > deadline) {
                late = true;
                break;
            }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    stop.store(true);
    other.join();
    if (late) return -1.0;
    return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(rounds);
}

}  // namespace

int main() {
    if (std::thread::hardware_concurrency() < 2) {
        std::puts("core-to-core round trip: only one core");
        return 0;
    }
    std::vector<double> trips;
    for (int k = 0; k < 9; ++k) {
        const double trip = roundTrip(50000);
        if (trip < 0.0) {
            std::puts("core-to-core round trip: not measured (the two threads did not run at the same time)");
            return 0;
        }
        trips.push_back(trip);
    }
    std::sort(trips.begin(), trips.end());
    std::printf("core-to-core round trip: median %.0f ns, fastest %.0f ns (9 runs of 50000)\n", trips[4],
                trips[0]);
}
