#include "nebrix/core/limits.hpp"

#include <cmath>

#include "nebrix/core/grid.hpp"

namespace nebrix {

std::int64_t solverBytes(std::int32_t N, double sigma) {
    const Index cells = CellGrid::size(N);
    const Index faces = FaceGridU::size(N);
    const Index taps = 2 * static_cast<Index>(3.0 * sigma) + 1;
    // The projection's pressure and divergence by diagonals, each diagonal
    // padded by up to 24 values, and a diagonal of zeros.
    const Index diagonals = 2 * (cells + 24 * (2 * Index{N} + 3) + 8) + (Index{N} + 2 + 40);
    // 9 cell arrays, 3 face arrays, the kernel, the diagonals, and a row
    // per thread (counted for one).
    return static_cast<std::int64_t>(sizeof(double)) *
           (9 * cells + 3 * faces + taps + diagonals + (Index{N} + 3));
}

std::optional<std::string> checkSolverSize(std::int32_t N, double sigma) {
    if (N < 0) return "N must not be negative (got " + std::to_string(N) + ").";
    if (N > kMaxN)
        return "N = " + std::to_string(N) + " is too large: the largest grid is N = " +
               std::to_string(kMaxN) + ".";
    if (std::isnan(sigma)) return "sigma must be a number.";
    if (sigma < 0.0) return "sigma must not be negative.";
    // Compared in double before any conversion, so an infinite or huge sigma
    // never reaches the integer kernel width.
    if (!(3.0 * sigma < static_cast<double>(kMaxKernelHalfWidth + 1)))
        return "sigma is too large: the blur may reach at most " +
               std::to_string(kMaxKernelHalfWidth) + " cells (sigma below " +
               std::to_string((kMaxKernelHalfWidth + 1) / 3) + ").";
    return std::nullopt;
}

std::optional<std::string> checkSceneNumbers(const Scene& s) {
    const struct {
        const char* name;
        double value;
    } parameters[] = {{"vf", s.vf}, {"vd", s.vd}, {"vg", s.vg}, {"sigma", s.sigma}, {"dt", s.dt}};
    for (const auto& p : parameters) {
        if (std::isnan(p.value)) return std::string(p.name) + " must be a number.";
        if (p.value < 0.0) return std::string(p.name) + " must not be negative.";
        if (std::isinf(p.value)) return std::string(p.name) + " must be finite.";
    }
    if (s.N < 0) return std::string("N must not be negative.");
    return checkSolverSize(s.N, s.sigma);
}

std::optional<std::string> checkImageLength(const char* name, const RawImage& image,
                                            std::int32_t N) {
    const std::int64_t needed = std::int64_t{N} * N;
    if (static_cast<std::int64_t>(image.size()) >= needed) return std::nullopt;
    return std::string("The ") + name + " image holds " + std::to_string(image.size()) +
           " bytes, but N = " + std::to_string(N) + " needs " + std::to_string(needed) +
           " (N*N).";
}

}  // namespace nebrix
