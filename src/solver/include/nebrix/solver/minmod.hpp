#pragma once
// Limiter of three differences: the smallest magnitude when all three share a
// sign, +0 otherwise (mixed signs or any zero).
#include <algorithm>
#include <cmath>

#include "smoke_solver.hpp"

namespace nebrix {

inline double SmokeSolver::minmod(double x, double y, double z) {
    if (x > 0.0 && y > 0.0 && z > 0.0) return std::min(std::min(x, y), z);
    if (x < 0.0 && y < 0.0 && z < 0.0) return -std::min(std::min(-x, -y), -z);
    return 0.0;
}

}  // namespace nebrix
