#pragma once
// Array layouts shared by every stage of the solver.
//
// Cell (i, j): i is the column (x, to the right), 0..W+1, and j the row (y,
// upwards), 0..H+1; 0, W+1 and H+1 form the boundary ring. Every layout is row
// after row, so element (i, j) lies at i + j * stride, and the stride depends
// on the width alone: the forms taking one size are those of a square grid,
// N x N, and stride(W) and at(W, i, j) serve any W x H grid.
#include <cstddef>
#include <cstdint>

namespace nebrix {

using Index = std::int64_t;

// (N+2) x (N+2) cell values.
struct CellGrid {
    static constexpr Index stride(Index N) { return N + 2; }
    static constexpr Index size(Index N) { return (N + 2) * (N + 2); }
    static constexpr Index size(Index W, Index H) { return (W + 2) * (H + 2); }
    static constexpr Index at(Index N, Index i, Index j) { return i + j * (N + 2); }
};

// (N+3) x (N+2) x-velocities; face i lies between cells i-1 and i.
struct FaceGridU {
    static constexpr Index stride(Index N) { return N + 3; }
    static constexpr Index size(Index N) { return (N + 3) * (N + 2); }
    static constexpr Index size(Index W, Index H) { return (W + 3) * (H + 2); }
    static constexpr Index at(Index N, Index i, Index j) { return i + j * (N + 3); }
};

// (N+2) x (N+3) y-velocities; face j lies between rows j-1 and j.
struct FaceGridV {
    static constexpr Index stride(Index N) { return N + 2; }
    static constexpr Index size(Index N) { return (N + 2) * (N + 3); }
    static constexpr Index size(Index W, Index H) { return (W + 2) * (H + 3); }
    static constexpr Index at(Index N, Index i, Index j) { return i + j * (N + 2); }
};

}  // namespace nebrix
