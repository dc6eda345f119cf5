#pragma once
// Array layouts shared by every stage of the solver.
//
// Cell (i, j): i is the column (x, to the right), j the row (y, upwards), both
// 0..N+1; 0 and N+1 form the boundary ring. Every layout is row after row, so
// element (i, j) lies at i + j * stride.
#include <cstddef>
#include <cstdint>

namespace nebrix {

using Index = std::int64_t;

// (N+2) x (N+2) cell values.
struct CellGrid {
    static constexpr Index stride(Index N) { return N + 2; }
    static constexpr Index size(Index N) { return (N + 2) * (N + 2); }
    static constexpr Index at(Index N, Index i, Index j) { return i + j * (N + 2); }
};

// (N+3) x (N+2) x-velocities; face i lies between cells i-1 and i.
struct FaceGridU {
    static constexpr Index stride(Index N) { return N + 3; }
    static constexpr Index size(Index N) { return (N + 3) * (N + 2); }
    static constexpr Index at(Index N, Index i, Index j) { return i + j * (N + 3); }
};

// (N+2) x (N+3) y-velocities; face j lies between rows j-1 and j.
struct FaceGridV {
    static constexpr Index stride(Index N) { return N + 2; }
    static constexpr Index size(Index N) { return (N + 2) * (N + 3); }
    static constexpr Index at(Index N, Index i, Index j) { return i + j * (N + 2); }
};

}  // namespace nebrix
