#pragma once
// What a solver can be built from. Checked before anything is allocated, so a
// bad request becomes a clear message instead of a crash or an out-of-memory kill.
#include <cstdint>
#include <optional>
#include <string>

#include "grid_size.hpp"
#include "raw_image.hpp"
#include "scene.hpp"

namespace nebrix {

// Largest grid accepted: about 12 arrays of (N+2)^2 doubles, 6.4 GB at N = 8192.
// A W x H grid takes each side up to the same bound, so it never holds more
// cells than the largest square one.
inline constexpr std::int32_t kMaxN = 8192;

// Largest blur half-width in cells (trunc(3 * sigma)); the kernel then holds
// 2 * kMaxKernelHalfWidth + 1 doubles (256 MiB).
inline constexpr std::int64_t kMaxKernelHalfWidth = std::int64_t{1} << 24;

// Bytes the solver will allocate for this N and sigma (both already valid).
std::int64_t solverBytes(std::int32_t N, double sigma);
std::int64_t solverBytes(GridSize grid, double sigma);

// Why a solver cannot be built from these values, or nothing when it can.
// The images are checked for holding at least N*N entries each.
std::optional<std::string> checkSolverSize(std::int32_t N, double sigma);
std::optional<std::string> checkImageLength(const char* name, const RawImage& image, std::int32_t N);
// The same for a W x H grid: each side 1..kMaxN (a square one follows N's
// rule, 0 included, with N's messages); images of width*height entries.
std::optional<std::string> checkSolverSize(GridSize grid, double sigma);
std::optional<std::string> checkImageLength(const char* name, const RawImage& image, GridSize grid);

// The scene's six numbers for a solver: the weights, sigma and dt numbers,
// not negative and finite, then the size as above. The image paths are not
// looked at. Returns why they cannot be used, or nothing.
std::optional<std::string> checkSceneNumbers(const Scene& scene);

}  // namespace nebrix
