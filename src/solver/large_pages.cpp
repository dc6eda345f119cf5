#include "large_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace nebrix {

std::vector<double> zeroedField(std::size_t count) {
    std::vector<double> field;
    // Below a few large pages the request is not worth a system call.
    constexpr std::size_t kWorthAsking = std::size_t{8} << 20;
    const std::size_t bytes = count * sizeof(double);
    if (bytes < kWorthAsking) {
        field.resize(count);
        return field;
    }
    // The memory is asked for before it is first written, which is when its
    // pages are made; a system without large pages on request (or of another
    // kind) refuses, and the field is what it would have been.
    field.reserve(count);
#ifdef MADV_HUGEPAGE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(field.data());
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + bytes) / page * page;
    if (page > 0 && end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
    field.resize(count);
    return field;
}

}  // namespace nebrix
