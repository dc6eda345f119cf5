#pragma once
// How far the smoke is from its target, measured over the N x N interior.
//
// With rho the density and tau the target (after the masses were equalised):
//   L1 = sum |rho - tau| / sum tau
//   L2 = sqrt(sum (rho - tau)^2) / sqrt(sum tau^2)
// Both are 0 when the smoke matches the target and do not depend on N or on
// the pictures' brightness; L1 is 2 when equal masses do not overlap at all.
// An empty target (sum tau = 0) leaves the sums unnormalised.
#include "nebrix/core/grid_size.hpp"
#include <cstdint>
#include <string>
#include <vector>

namespace nebrix {

struct FrameMetrics {
    long long step = 0;
    double mass = 0.0;  // sum of the interior densities
    double min = 0.0;   // smallest interior density (0 when N = 0)
    double max = 0.0;   // largest interior density (0 when N = 0)
    double l1 = 0.0;
    double l2 = 0.0;
    // How the smoke got there, in runs of the opt-in modes (motion true):
    // the smoke carried through faces since step 0 by the flow and by the
    // gathering (sum of |flux| dt / h, in units of the mass), and the haze,
    // the share of the mass in faint cells: those holding less than a tenth
    // of the target's peak (a cloud rather than a plume or the shape), or of
    // the source's when that is the dimmer one (a big source into a small
    // target: the equal masses make the target much brighter, and the
    // source itself is no haze).
    bool motion = false;
    double flowMoved = 0.0;
    double gatheringMoved = 0.0;
    double haze = 0.0;
};

// density and target: (N+2)^2 values in cell order.
FrameMetrics measure(long long step, const std::vector<double>& density,
                     const std::vector<double>& target, GridSize grid);

// Fills the motion columns of m from the moved totals and the fields.
void measureMotion(FrameMetrics& m, double flowMoved, double gatheringMoved, double sourcePeak,
                   const std::vector<double>& density, const std::vector<double>& target, GridSize grid);

// The same on an N x N grid.
inline FrameMetrics measure(long long step, const std::vector<double>& density, const std::vector<double>& target,
                            std::int32_t N) {
    return measure(step, density, target, GridSize::square(N));
}
inline void measureMotion(FrameMetrics& m, double flowMoved, double gatheringMoved, double sourcePeak,
                          const std::vector<double>& density, const std::vector<double>& target, std::int32_t N) {
    measureMotion(m, flowMoved, gatheringMoved, sourcePeak, density, target, GridSize::square(N));
}

// The CSV table: a header line, then one line per frame; with motion, the
// columns flow_moved, gathering_moved and haze follow.
std::string metricsHeader(bool motion = false);
std::string metricsRow(const FrameMetrics& metrics);

}  // namespace nebrix
