#pragma once
// Frames of smoke in colour: the density and the colour it carries (density
// times linear colour, per channel, laid out as the density), drawn as the
// grey frames are (unit square, values interpolated between cell centres,
// grid row N at the top).
//
// The colour of a pixel is the interpolated colour over the interpolated
// density: the colour of the smoke there, never darkened by the empty cells
// beside an edge. Alpha is the clamped density as the grey frames have it.
// The 8- and 16-bit pictures are sRGB with straight alpha (PNG's
// convention; without alpha the smoke is over black); the float picture is
// linear light, premultiplied (OpenEXR's): colour times the unclamped
// density, as the grey float frames are.
#include <cstdint>
#include <vector>

#include "nebrix/core/layered_picture.hpp"
#include "nebrix/core/picture.hpp"

namespace nebrix {

// Three fields of (N+2)^2 values beside a density of that size.
struct ColourFields {
    const std::vector<double>& red;
    const std::vector<double>& green;
    const std::vector<double>& blue;
};

// RGB, or RGBA with alpha.
Picture8 drawColour8(const std::vector<double>& density, const ColourFields& colour, std::int32_t N, int width,
                     int height, bool alpha);
Picture16 drawColour16(const std::vector<double>& density, const ColourFields& colour, std::int32_t N, int width,
                       int height, bool alpha);
// The 8-bit RGB frame (over black) as a picture to draw on, for the
// contact sheet and the montage.
RgbPicture drawColourOverBlack(const std::vector<double>& density, const ColourFields& colour, std::int32_t N,
                               int width, int height);
// Always RGBA.
FloatPicture drawColourFloat(const std::vector<double>& density, const ColourFields& colour, std::int32_t N,
                             int width, int height);

// Linear light 0..1 (clamped) as sRGB-encoded 0..1 (IEC 61966-2-1).
double linearToSrgb(double linear);

}  // namespace nebrix
