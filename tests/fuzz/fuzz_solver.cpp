// Raw image bytes and parameters from the fuzzer: reading, the size checks,
// construction and a few steps must never crash or read out of bounds,
// whatever N, parameters and image lengths come in.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "nebrix/io/raw_image_file.hpp"
#include "nebrix/solver/smoke_solver.hpp"
#include "nebrix/core/limits.hpp"

namespace {

double takeDouble(const std::uint8_t*& data, std::size_t& size) {
    double d = 0.0;
    if (size >= sizeof d) {
        std::memcpy(&d, data, sizeof d);
        data += sizeof d;
        size -= sizeof d;
    }
    return d;
}

nebrix::RawImage readBytes(const std::uint8_t* data, std::size_t size) {
    nebrix::RawImage image;
    // The reader works on any stream; an in-memory one keeps the fuzzer off the disk.
    std::FILE* f = size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "rb") : nullptr;
    nebrix::RawImageFile file(f);
    nebrix::readRawImage(file, image);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // N stays small so each input runs quickly; it may be negative.
    const std::int32_t N = static_cast<std::int8_t>(data[0]) % 14;
    const bool firstOrder = data[1] & 1;
    const int steps = data[1] >> 5;
    const std::size_t split = data[2];
    data += 3;
    size -= 3;
    const double vf = takeDouble(data, size), vd = takeDouble(data, size), vg = takeDouble(data, size);
    double sigma = takeDouble(data, size);
    const double dt = takeDouble(data, size);
    // Keep the blur short enough for a quick run; the size check itself is
    // still exercised with whatever sigma it refuses.
    if (sigma > 64.0) sigma = sigma / 1e300;

    const std::size_t cut = split * size / 256;
    const nebrix::RawImage source = readBytes(data, cut);
    const nebrix::RawImage target = readBytes(data + cut, size - cut);

    const bool valid = !nebrix::checkSolverSize(N, sigma) &&
                       !nebrix::checkImageLength("source", source, N) &&
                       !nebrix::checkImageLength("target", target, N);
    try {
        nebrix::SmokeSolver solver(N, vf, vd, vg, sigma, dt, source, target);
        if (!valid) __builtin_trap();  // the checks and the constructor must agree
        for (int n = 0; n < steps; ++n) solver.step(firstOrder);
        const auto copy = solver.copyDensity();
        if (copy.size() != static_cast<std::size_t>((N + 2) * (N + 2))) __builtin_trap();
    } catch (const std::invalid_argument&) {
        if (valid) __builtin_trap();
    }
    return 0;
}
