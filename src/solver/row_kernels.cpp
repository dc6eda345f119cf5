/*
 * Lists the kernel tables this processor can run, narrowest first, and hands out the last unless
 * another build has been selected.
 */
#include "row_kernels.hpp"

#include <atomic>

namespace nebrix {

const RowKernels& rowKernels_sse2();
#if NEBRIX_X86_BUILDS
const RowKernels& rowKernels_avx2();
const RowKernels& rowKernels_avx512();
#endif

namespace {

struct Builds {
    const RowKernels* list[3];
    int count = 0;
    Builds() {
        list[count++] = &rowKernels_sse2();
#if NEBRIX_X86_BUILDS
        __builtin_cpu_init();
        // Adding builds in order of width makes the last entry the widest: with AVX2 but no
        // AVX-512, count ends at 2 and entry 1 is AVX2.
        if (__builtin_cpu_supports("avx2")) list[count++] = &rowKernels_avx2();
        if (__builtin_cpu_supports("avx512f")) list[count++] = &rowKernels_avx512();
#endif
    }
};

const Builds& builds() {
    static const Builds available;
    return available;
}

// Null until the first rowKernels() or useRowKernelBuild() call fills it.
std::atomic<const RowKernels*> chosen{nullptr};

}  // namespace

const RowKernels& rowKernels() {
    const RowKernels* k = chosen.load(std::memory_order_acquire);
    if (k == nullptr) {
        k = builds().list[builds().count - 1];
        chosen.store(k, std::memory_order_release);
    }
    return *k;
}

int rowKernelBuilds() { return builds().count; }
// index must lie in 0..rowKernelBuilds() - 1.
const RowKernels& rowKernelBuild(int index) { return *builds().list[index]; }
void useRowKernelBuild(int index) { chosen.store(builds().list[index], std::memory_order_release); }

}  // namespace nebrix
