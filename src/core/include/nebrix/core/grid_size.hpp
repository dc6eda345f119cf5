#pragma once
// The grid's interior size in cells. Cells are square: a W x H grid is W
// cells across and H cells down, inside a one-cell boundary ring, so its
// arrays hold (W+2) x (H+2) values row after row. An N x N grid is {N, N}
// and runs to the same bits however it was asked for.
#include <cstdint>

namespace nebrix {

struct GridSize {
    std::int32_t width = 0;
    std::int32_t height = 0;

    static constexpr GridSize square(std::int32_t n) { return {n, n}; }
    constexpr bool isSquare() const { return width == height; }
    constexpr std::int64_t cells() const { return std::int64_t{width} * height; }
    friend constexpr bool operator==(const GridSize&, const GridSize&) = default;
};

}  // namespace nebrix
