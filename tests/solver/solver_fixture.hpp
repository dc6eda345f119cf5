#pragma once
// Small helpers to build solvers from made-up images in tests.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "nebrix/solver/smoke_solver.hpp"

namespace nebrix::test {

// An N x N raw image whose byte at file row r, column m is pixel(r, m).
inline RawImage makeImage(int N, const std::function<int(int, int)>& pixel) {
    RawImage image(static_cast<std::size_t>(N) * N);
    for (int r = 0; r < N; ++r)
        for (int m = 0; m < N; ++m) image[static_cast<std::size_t>(r) * N + m] = pixel(r, m);
    return image;
}

inline RawImage blank(int N) { return RawImage(static_cast<std::size_t>(N) * N, 0.0); }

// A soft blob and a bar, deterministic and not symmetric, for whole runs.
inline RawImage blobImage(int N) {
    return makeImage(N, [N](int r, int m) {
        const double x = (m + 0.5) / N - 0.4, y = (r + 0.5) / N - 0.45;
        const double d2 = x * x + y * y;
        return d2 < 0.09 ? static_cast<int>(255 * (1.0 - d2 / 0.09)) : 0;
    });
}
inline RawImage barImage(int N) {
    return makeImage(N, [N](int r, int m) {
        return (m > N / 4 && m < 3 * N / 4 && r > N / 2 && r < N / 2 + N / 6 + 1) ? 200 : 0;
    });
}

// The same on a W x H grid: width bytes per file row, height rows, the
// blob and the bar placed by the grid's proportion.
inline RawImage makeImage(GridSize grid, const std::function<int(int, int)>& pixel) {
    RawImage image(static_cast<std::size_t>(grid.cells()));
    for (int r = 0; r < grid.height; ++r)
        for (int m = 0; m < grid.width; ++m) image[static_cast<std::size_t>(r) * grid.width + m] = pixel(r, m);
    return image;
}
inline RawImage blobImage(GridSize g) {
    return makeImage(g, [g](int r, int m) {
        // Round in cells: distances measured in units of the height.
        const double x = (m + 0.5 - 0.4 * g.width) / g.height, y = (r + 0.5) / g.height - 0.45;
        const double d2 = x * x + y * y;
        return d2 < 0.09 ? static_cast<int>(255 * (1.0 - d2 / 0.09)) : 0;
    });
}
inline RawImage barImage(GridSize g) {
    const int W = g.width, H = g.height;
    return makeImage(g, [W, H](int r, int m) {
        return (m > W / 4 && m < 3 * W / 4 && r > H / 2 && r < H / 2 + H / 6 + 1) ? 200 : 0;
    });
}

// A thread count and, with two threads, the share of the rows the first
// takes (0: as the threads' speeds say). Uneven shares put the edges between
// the threads' rows where an even split never does.
struct ThreadSplit {
    int threads;
    double firstShare;
};

// Copies of model, each on the threads of one split.
inline std::vector<SmokeSolver> copiesOnThreads(const SmokeSolver& model, std::initializer_list<ThreadSplit> splits) {
    std::vector<SmokeSolver> copies;
    for (const ThreadSplit& split : splits) {
        copies.push_back(model);
        copies.back().setThreads(split.threads);
        if (split.firstShare > 0.0) copies.back().setRowSplit(split.firstShare);
    }
    return copies;
}

inline double& cell(std::vector<double>& a, int N, int i, int j) {
    return a[CellGrid::at(N, i, j)];
}
inline double& faceU(std::vector<double>& a, int N, int i, int j) {
    return a[FaceGridU::at(N, i, j)];
}
inline double& faceV(std::vector<double>& a, int N, int i, int j) {
    return a[FaceGridV::at(N, i, j)];
}

// FNV-1a over the bytes of the doubles: a compact fingerprint of a field.
inline std::uint64_t fingerprint(const std::vector<double>& field) {
    std::uint64_t hash = 1469598103934665603ull;
    for (double d : field) {
        unsigned char bytes[sizeof d];
        __builtin_memcpy(bytes, &d, sizeof d);
        for (unsigned char b : bytes) {
            hash ^= b;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

}  // namespace nebrix::test
