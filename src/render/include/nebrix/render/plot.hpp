#pragma once
// A line plot of the distance to the target (L1 and L2, see metrics.hpp)
// against the step, as SVG text or as a PNG-ready picture.
#include <string>
#include <vector>

#include "metrics.hpp"
#include "nebrix/core/picture.hpp"

namespace nebrix {

inline constexpr int kPlotWidth = 800;
inline constexpr int kPlotHeight = 480;

std::string plotSvg(const std::vector<FrameMetrics>& rows);
RgbPicture plotPicture(const std::vector<FrameMetrics>& rows);

// Ticks for an axis from 0 to at least `top`: a round step (1, 2 or 5 times a
// power of ten) giving about `count` intervals; the last tick is >= top.
std::vector<double> axisTicks(double top, int count, bool wholeNumbers);

}  // namespace nebrix
