#include "nebrix/core/limits.hpp"

#include <algorithm>
#include <cmath>

#include "nebrix/core/grid.hpp"

namespace nebrix {

std::int64_t solverBytes(std::int32_t N, double sigma) { return solverBytes(GridSize::square(N), sigma); }

std::int64_t solverBytes(GridSize grid, double sigma) {
    const Index W = grid.width, H = grid.height;
    const Index cells = CellGrid::size(W, H);
    const Index faces = std::max(FaceGridU::size(W, H), FaceGridV::size(W, H));
    const Index taps = 2 * static_cast<Index>(3.0 * sigma) + 1;
    // The projection's pressure and divergence by diagonals, each diagonal
    // padded by up to 24 values, and a diagonal of zeros. A diagonal holds at
    // most W + 2 cells, and there are W + H + 3 of them.
    const Index diagonals = 2 * ((W + 2) * (std::min(W, H) + 2) + 24 * (W + H + 3) + 8) + (W + 2 + 40);
    // 9 cell arrays, 3 face arrays, the kernel, the diagonals, and a row
    // per thread (counted for one).
    return static_cast<std::int64_t>(sizeof(double)) * (9 * cells + 3 * faces + taps + diagonals + (W + 3));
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

// A square grid keeps N's rule (N = 0 included) and messages, so that one
// asked for as W x H is refused or taken exactly as the same N would be.
// Each side of any other is 1..kMaxN, which keeps its cells within those of
// the largest square grid.
std::optional<std::string> checkSolverSize(GridSize grid, double sigma) {
    if (grid.isSquare()) return checkSolverSize(grid.width, sigma);
    const struct {
        const char* name;
        std::int32_t value;
    } sides[] = {{"width", grid.width}, {"height", grid.height}};
    for (const auto& side : sides) {
        if (side.value < 1)
            return "The grid's " + std::string(side.name) + " must be at least 1 (got " + std::to_string(side.value) +
                   ").";
        if (side.value > kMaxN)
            return "The grid's " + std::string(side.name) + " of " + std::to_string(side.value) +
                   " is too large: each side is at most " + std::to_string(kMaxN) + " cells.";
    }
    return checkSolverSize(0, sigma);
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

std::optional<std::string> checkImageLength(const char* name, const RawImage& image, GridSize grid) {
    if (grid.isSquare()) return checkImageLength(name, image, grid.width);
    const std::int64_t needed = grid.cells();
    if (static_cast<std::int64_t>(image.size()) >= needed) return std::nullopt;
    return std::string("The ") + name + " image holds " + std::to_string(image.size()) + " bytes, but a " +
           std::to_string(grid.width) + "x" + std::to_string(grid.height) + " grid needs " + std::to_string(needed) +
           " (width*height).";
}

}  // namespace nebrix
