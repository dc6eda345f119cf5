/*
 * Compares a density field with its target picture cell by cell and turns the result into one line
 * of CSV text. A FrameMetrics is started by measure, which builds it afresh, so measureMotion must
 * come after it to add the motion figures and raise the motion flag. That flag picks the longer
 * row in metricsRow, while metricsHeader is told separately, so both must be given the same choice
 * for the columns to line up.
 */
#include "nebrix/render/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace nebrix {

FrameMetrics measure(long long step, const std::vector<double>& density,
                     const std::vector<double>& target, GridSize grid) {
    FrameMetrics m;
    m.step = step;
    const std::int64_t W = grid.width, H = grid.height;
    // An empty grid has nothing to sum: only the step is set, and the infinities below never reach
    // the row.
    if (W <= 0 || H <= 0) return m;
    // Rows carry one border cell at each end, so the loops run from 1: with W = 4 the stride is 6
    // and cell (1, 1) lies at index 7.
    const std::int64_t stride = W + 2;
    double targetMass = 0.0, targetSquares = 0.0, absolute = 0.0, squares = 0.0;
    m.min = std::numeric_limits<double>::infinity();
    m.max = -std::numeric_limits<double>::infinity();
    for (std::int64_t j = 1; j <= H; ++j)
        for (std::int64_t i = 1; i <= W; ++i) {
            const std::size_t k = static_cast<std::size_t>(i + j * stride);
            const double d = density[k];
            const double t = target[k];
            m.mass += d;
            // std::min and std::max pass over a NaN that comes second but
            // keep one that comes first: taken in once met, it stays, and a
            // blown-up field shows as NaN rather than as a calm 0.
            m.min = std::isnan(d) ? d : std::min(m.min, d);
            m.max = std::isnan(d) ? d : std::max(m.max, d);
            targetMass += t;
            targetSquares += t * t;
            absolute += std::abs(d - t);
            squares += (d - t) * (d - t);
        }
    // Both distances are relative to the target: densities 0.5 and 1.5 against 1 and 1 give l1 = 1
    // / 2 and l2 = sqrt(0.5) / sqrt(2), both 0.5. A target without mass leaves the plain distance,
    // as there is nothing to divide by.
    m.l1 = targetMass > 0.0 ? absolute / targetMass : absolute;
    // Densities past 1e154 are finite but their squares are not: the sum is
    // then taken again over differences scaled by the largest one, so that a
    // run about to blow up still reports a finite distance.
    if (std::isinf(squares) && std::isfinite(m.min) && std::isfinite(m.max)) {
        // An infinite sum needs a difference other than zero, so the division by largest below
        // never divides by zero. Differences 1e155 and 2e155 become 0.5 and 1, sum to 1.25 and
        // give 2e155 * sqrt(1.25), about 2.24e155.
        double largest = 0.0;
        for (std::int64_t j = 1; j <= H; ++j)
            for (std::int64_t i = 1; i <= W; ++i) {
                const std::size_t k = static_cast<std::size_t>(i + j * stride);
                largest = std::max(largest, std::abs(density[k] - target[k]));
            }
        double scaled = 0.0;
        for (std::int64_t j = 1; j <= H; ++j)
            for (std::int64_t i = 1; i <= W; ++i) {
                const std::size_t k = static_cast<std::size_t>(i + j * stride);
                const double r = (density[k] - target[k]) / largest;
                scaled += r * r;
            }
        const double norm = largest * std::sqrt(scaled);
        m.l2 = targetSquares > 0.0 ? norm / std::sqrt(targetSquares) : norm;
        return m;
    }
    m.l2 = targetSquares > 0.0 ? std::sqrt(squares) / std::sqrt(targetSquares) : std::sqrt(squares);
    return m;
}

// Haze is the share of the mass in cells thinner than a tenth of the reference peak, which is the
// target's peak, lowered to a positive sourcePeak when that is smaller. With a target peak of 2, a
// sourcePeak of 1 and densities 0.05 and 0.95, the limit is 0.1 and the haze 0.05.
void measureMotion(FrameMetrics& m, double flowMoved, double gatheringMoved, double sourcePeak,
                   const std::vector<double>& density, const std::vector<double>& target, GridSize grid) {
    m.motion = true;
    m.flowMoved = flowMoved;
    m.gatheringMoved = gatheringMoved;
    const std::int64_t W = grid.width, H = grid.height;
    const std::int64_t stride = W + 2;
    double peak = 0.0;
    for (std::int64_t j = 1; j <= H; ++j)
        for (std::int64_t i = 1; i <= W; ++i) peak = std::max(peak, target[static_cast<std::size_t>(i + j * stride)]);
    if (sourcePeak > 0.0) peak = std::min(peak, sourcePeak);
    double mass = 0.0, hazy = 0.0;
    for (std::int64_t j = 1; j <= H; ++j)
        for (std::int64_t i = 1; i <= W; ++i) {
            const std::size_t k = static_cast<std::size_t>(i + j * stride);
            mass += density[k];
            if (density[k] < 0.1 * peak) hazy += density[k];
        }
    m.haze = mass > 0.0 ? hazy / mass : 0.0;
}

std::string metricsHeader(bool motion) {
    return motion ? "step,mass,min,max,l1,l2,flow_moved,gathering_moved,haze\n" : "step,mass,min,max,l1,l2\n";
}

std::string metricsRow(const FrameMetrics& m) {
    // The longer row needs at most 158 bytes: 20 for the step, 17 for each of eight numbers with
    // its comma, the newline and the closing null.
    char line[256];
    if (m.motion)
        std::snprintf(line, sizeof line, "%lld,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", m.step, m.mass, m.min,
                      m.max, m.l1, m.l2, m.flowMoved, m.gatheringMoved, m.haze);
    else
        std::snprintf(line, sizeof line, "%lld,%.9g,%.9g,%.9g,%.9g,%.9g\n", m.step, m.mass, m.min, m.max, m.l1,
                      m.l2);
    return line;
}

}  // namespace nebrix
