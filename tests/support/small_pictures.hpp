#pragma once
// Pictures for an 8 x 8 grid: where the smoke starts (0) and three shapes
// (1 a ring, 2 a cross, 3 the left half), each with levels of its own.
#include <cstddef>

#include "nebrix/core/raw_image.hpp"

namespace nebrix::test {

inline RawImage smallPicture(int kind) {
    RawImage p(64, 0.0);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const bool on = kind == 0   ? (r >= 2 && r <= 5 && c >= 2 && c <= 5)
                            : kind == 1 ? (r == 1 || r == 6 || c == 1 || c == 6)
                            : kind == 2 ? (r == c || r + c == 7)
                                        : (c <= 3);
            p[static_cast<std::size_t>(r * 8 + c)] = on ? 100 + 10 * kind + r : 0;
        }
    return p;
}

}  // namespace nebrix::test
