/*
 * Draws the l1 and l2 distances of a run against its steps, once as pixels and once as SVG text.
 * Both renderings start from the same Layout, which picks round ticks for the two axes and turns
 * each finite value into picture coordinates, so the curves agree between them. Each then paints
 * from back to front: grid lines and tick labels, axes, curves, and last the titles and legend.
 */
#include "nebrix/render/plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "nebrix/render/bitmap_font.hpp"

namespace nebrix {

// Ticks from 0 up to the first one that reaches top, spaced 1, 2, 5 or 10 times a power of ten.
// For top 7.3 and count 5 the rough spacing is 1.46, the step becomes 2 and the ticks are 0, 2, 4,
// 6, 8. count must be above 0.
std::vector<double> axisTicks(double top, int count, bool wholeNumbers) {
    // Written as a negation so that NaN is caught too; no rows, or distances that are all zero,
    // then still give an axis from 0 to 1.
    if (!(top > 0.0) || !std::isfinite(top)) top = 1.0;
    const double rough = top / count;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * power >= rough) {
            step = factor * power;
            break;
        }
    // Matters for short runs only: top 3 over count 8 gives a step of 0.5, which is raised to 1,
    // while steps from 1 up are whole already.
    if (wholeNumbers) step = std::max(1.0, std::round(step));
    std::vector<double> ticks;
    for (int k = 0;; ++k) {
        ticks.push_back(k * step);
        // The small tolerance keeps a product rounded just below top from adding one tick too
        // many.
        if (k * step >= top * (1.0 - 1e-12)) break;
    }
    return ticks;
}

namespace {

constexpr int kLeft = 90, kRight = 30, kTop = 50, kBottom = 60;
// plotSvg writes these colours again as hex text (31, 119, 180 is #1f77b4), so a change here must
// be made there as well.
constexpr Colour kL1Colour{31, 119, 180};
constexpr Colour kL2Colour{230, 110, 20};
constexpr Colour kInk{40, 40, 40};
constexpr Colour kGrid{225, 225, 225};

std::string tickLabel(double value) {
    char text[32];
    // Six significant digits hide the rounding of k * step: 3 * 0.1 is labelled 0.3.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Everything both renderings need, in picture coordinates.
struct Layout {
    std::vector<double> xTicks, yTicks;
    double xTop = 1.0, yTop = 1.0;
    struct Point {
        double x, y;
    };
    std::vector<Point> l1, l2;
    // Step 0 falls on the left axis and xTop on the right edge of the frame. In py the value is
    // subtracted, because picture rows count downwards.
    double px(double step) const { return kLeft + step / xTop * (kPlotWidth - kLeft - kRight); }
    double py(double value) const { return kPlotHeight - kBottom - value / yTop * (kPlotHeight - kTop - kBottom); }
};

Layout layout(const std::vector<FrameMetrics>& rows) {
    Layout l;
    double lastStep = 0.0, highest = 0.0;
    for (const auto& r : rows) {
        lastStep = std::max(lastStep, static_cast<double>(r.step));
        for (double v : {r.l1, r.l2})
            if (std::isfinite(v)) highest = std::max(highest, v);
    }
    // The ends of the axes are the last ticks, not the largest values, so the curves stay inside
    // the frame. They must be set before px and py are called below, which divide by them.
    l.xTicks = axisTicks(lastStep, 8, true);
    l.yTicks = axisTicks(highest, 5, false);
    l.xTop = l.xTicks.back();
    l.yTop = l.yTicks.back();
    for (const auto& r : rows) {
        // A value that is not finite is left out, and the curve then runs straight from the point
        // before it to the one after.
        if (std::isfinite(r.l1)) l.l1.push_back({l.px(double(r.step)), l.py(r.l1)});
        if (std::isfinite(r.l2)) l.l2.push_back({l.px(double(r.step)), l.py(r.l2)});
    }
    return l;
}

void disc(RgbPicture& p, double cx, double cy, double radius, Colour c) {
    const int r = static_cast<int>(std::ceil(radius));
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            if (dx * dx + dy * dy <= radius * radius + 0.25)
                p.set(static_cast<int>(std::lround(cx)) + dx, static_cast<int>(std::lround(cy)) + dy, c);
}

void line(RgbPicture& p, double x0, double y0, double x1, double y1, double radius, Colour c) {
    const double length = std::hypot(x1 - x0, y1 - y0);
    // Two discs for each pixel of length leave no holes in a slanting line. At least one piece
    // keeps t from being 0 / 0 when both ends coincide.
    const int pieces = std::max(1, static_cast<int>(std::ceil(length * 2.0)));
    for (int k = 0; k <= pieces; ++k) {
        const double t = static_cast<double>(k) / pieces;
        disc(p, x0 + t * (x1 - x0), y0 + t * (y1 - y0), radius, c);
    }
}

void series(RgbPicture& p, const std::vector<Layout::Point>& points, Colour c) {
    for (std::size_t k = 1; k < points.size(); ++k)
        line(p, points[k - 1].x, points[k - 1].y, points[k].x, points[k].y, 1.0, c);
    // Markers are drawn only while there are few enough to tell apart; they are also what makes a
    // run with a single point visible, as it has no line.
    if (points.size() <= 60)
        for (const auto& q : points) disc(p, q.x, q.y, 2.5, c);
}

}  // namespace

RgbPicture plotPicture(const std::vector<FrameMetrics>& rows) {
    const Layout l = layout(rows);
    RgbPicture p(kPlotWidth, kPlotHeight, Colour{255, 255, 255});
    const int x0 = kLeft, x1 = kPlotWidth - kRight, y0 = kTop, y1 = kPlotHeight - kBottom;
    for (double t : l.yTicks) {
        const double y = l.py(t);
        line(p, x0, y, x1, y, 0.0, kGrid);
        const std::string label = tickLabel(t);
        drawText(p, x0 - 10 - textWidth(label, 2), static_cast<int>(y) - 7, label, 2, kInk);
    }
    for (double t : l.xTicks) {
        const double x = l.px(t);
        line(p, x, y0, x, y1, 0.0, kGrid);
        const std::string label = tickLabel(t);
        drawText(p, static_cast<int>(x) - textWidth(label, 2) / 2, y1 + 10, label, 2, kInk);
    }
    line(p, x0, y1, x1, y1, 0.5, kInk);
    line(p, x0, y0, x0, y1, 0.5, kInk);
    // Later drawing covers earlier, so L2 lies on top where the curves meet; plotSvg keeps the
    // same order.
    series(p, l.l1, kL1Colour);
    series(p, l.l2, kL2Colour);

    drawText(p, x0, 16, "DISTANCE TO TARGET", 3, kInk);
    drawText(p, (x0 + x1) / 2 - textWidth("STEP", 2) / 2, kPlotHeight - 24, "STEP", 2, kInk);
    const int legendX = x1 - 150;
    line(p, legendX, 24, legendX + 24, 24, 1.0, kL1Colour);
    drawText(p, legendX + 32, 18, "L1", 2, kInk);
    line(p, legendX + 80, 24, legendX + 104, 24, 1.0, kL2Colour);
    drawText(p, legendX + 112, 18, "L2", 2, kInk);
    return p;
}

std::string plotSvg(const std::vector<FrameMetrics>& rows) {
    const Layout l = layout(rows);
    const int x0 = kLeft, x1 = kPlotWidth - kRight, y0 = kTop, y1 = kPlotHeight - kBottom;
    std::ostringstream s;
    // Coordinates need a decimal point and no grouping marks, whatever the program's global locale
    // is: a decimal comma would break the point lists.
    s.imbue(std::locale::classic());
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kPlotWidth << "\" height=\"" << kPlotHeight
      << "\" viewBox=\"0 0 " << kPlotWidth << ' ' << kPlotHeight << "\" font-family=\"sans-serif\" font-size=\"13\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    for (double t : l.yTicks)
        s << "<line x1=\"" << x0 << "\" y1=\"" << l.py(t) << "\" x2=\"" << x1 << "\" y2=\"" << l.py(t)
          << "\" stroke=\"#e1e1e1\"/>\n<text x=\"" << x0 - 8 << "\" y=\"" << l.py(t) + 4
          << "\" text-anchor=\"end\">" << tickLabel(t) << "</text>\n";
    for (double t : l.xTicks)
        s << "<line x1=\"" << l.px(t) << "\" y1=\"" << y0 << "\" x2=\"" << l.px(t) << "\" y2=\"" << y1
          << "\" stroke=\"#e1e1e1\"/>\n<text x=\"" << l.px(t) << "\" y=\"" << y1 + 20
          << "\" text-anchor=\"middle\">" << tickLabel(t) << "</text>\n";
    // One stroke draws both axes: down the left side to the corner, then right along the bottom.
    s << "<polyline points=\"" << x0 << ',' << y0 << ' ' << x0 << ',' << y1 << ' ' << x1 << ',' << y1
      << "\" fill=\"none\" stroke=\"#282828\"/>\n";
    // Appends to s directly, so the order of the calls is the order of painting.
    auto polyline = [&](const std::vector<Layout::Point>& points, const char* colour) {
        s << "<polyline fill=\"none\" stroke-width=\"2\" stroke=\"" << colour << "\" points=\"";
        for (const auto& q : points) s << q.x << ',' << q.y << ' ';
        s << "\"/>\n";
        if (points.size() <= 60)
            for (const auto& q : points)
                s << "<circle cx=\"" << q.x << "\" cy=\"" << q.y << "\" r=\"2.5\" fill=\"" << colour << "\"/>\n";
    };
    polyline(l.l1, "#1f77b4");
    polyline(l.l2, "#e66e14");
    s << "<text x=\"" << x0 << "\" y=\"32\" font-size=\"18\">Distance to target</text>\n"
      << "<text x=\"" << (x0 + x1) / 2 << "\" y=\"" << kPlotHeight - 14 << "\" text-anchor=\"middle\">step</text>\n"
      << "<text transform=\"translate(20," << (y0 + y1) / 2
      << ") rotate(-90)\" text-anchor=\"middle\">distance, relative to the target</text>\n"
      << "<line x1=\"" << x1 - 150 << "\" y1=\"26\" x2=\"" << x1 - 126
      << "\" y2=\"26\" stroke=\"#1f77b4\" stroke-width=\"2\"/><text x=\"" << x1 - 120 << "\" y=\"31\">L1</text>\n"
      << "<line x1=\"" << x1 - 70 << "\" y1=\"26\" x2=\"" << x1 - 46
      << "\" y2=\"26\" stroke=\"#e66e14\" stroke-width=\"2\"/><text x=\"" << x1 - 40 << "\" y=\"31\">L2</text>\n"
      << "</svg>\n";
    return s.str();
}

}  // namespace nebrix
