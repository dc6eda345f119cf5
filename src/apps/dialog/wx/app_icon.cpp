#include "app_icon.hpp"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>

namespace nebrix {

namespace {

// A puff of grey smoke on a dark blue tile, drifting into a star's outline:
// the program's theme at a glance, and legible at 16 px.
wxIcon drawIcon(int size) {
    wxImage image(size, size);
    image.InitAlpha();
    const double half = size / 2.0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double px = (x + 0.5 - half) / half;  // -1..1
            const double py = (y + 0.5 - half) / half;
            // Rounded tile.
            const double edge = std::pow(std::pow(std::abs(px), 6) + std::pow(std::abs(py), 6), 1.0 / 6);
            const unsigned char alpha = edge <= 0.98 ? 255 : 0;
            // Smoke: two soft blobs, bottom left, fading towards a five-point star.
            const double b1 = std::exp(-((px + 0.35) * (px + 0.35) + (py - 0.3) * (py - 0.3)) / 0.12);
            const double b2 = std::exp(-((px + 0.05) * (px + 0.05) + (py - 0.0) * (py - 0.0)) / 0.08);
            const double angle = std::atan2(py + 0.25, px - 0.35);
            const double radius = std::hypot(px - 0.35, py + 0.25);
            const double starRadius = 0.38 * (0.6 + 0.4 * std::cos(5 * angle));
            const double star = radius < starRadius ? 0.85 : 0.0;
            const double smoke = std::min(1.0, std::max({0.9 * b1, 0.8 * b2, star}));
            const double background = 0.35 - 0.15 * py;
            const auto r = static_cast<unsigned char>(255 * (0.08 * (1 - smoke) + smoke * 0.95));
            const auto g = static_cast<unsigned char>(255 * (0.12 * (1 - smoke) + smoke * 0.95));
            const auto b =
                static_cast<unsigned char>(255 * (background * (1 - smoke) + smoke * 0.97));
            image.SetRGB(x, y, r, g, b);
            image.SetAlpha(x, y, alpha);
        }
    }
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}

}  // namespace

wxIconBundle makeAppIcon() {
    wxIconBundle bundle;
    for (int size : {16, 32, 48}) bundle.AddIcon(drawIcon(size));
    return bundle;
}

}  // namespace nebrix
