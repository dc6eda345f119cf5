#pragma once
// Frames for compositing: the density drawn as drawDensity draws it (the
// unit square fills the picture, values interpolated between cell centres,
// grid row N at the top), but in 8 or 16 bits, in floats, in a colour and
// over a transparent background.
//
// Alpha conventions. The 8- and 16-bit pictures carry straight alpha, as PNG
// defines it: alpha is the clamped density (0..1, interpolated exactly as
// the grey frame's value) and the colour channels hold the smoke's colour
// itself, the same in every pixel. The float picture is premultiplied, as
// OpenEXR defines it: its colour channels hold the colour (in linear light)
// times the unclamped density, so they exceed the alpha where the density
// is above 1, and a plain "over" puts the smoke on any background.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nebrix/core/layered_picture.hpp"
#include "nebrix/core/picture.hpp"
#include "nebrix/render/frame_drawing.hpp"  // sampleDensity

namespace nebrix {

struct FrameLook {
    bool alpha = false;              // transparent background, alpha = clamped density
    Colour colour{255, 255, 255};    // the smoke's colour, sRGB
};

// "#ff8000", "ff8000" (any case) -> the colour. Nothing for anything else.
std::optional<Colour> parseColour(const std::string& text);

// 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA: grey when the colour is a grey.
int frameChannels(const FrameLook& look);

// Straight alpha; without alpha the smoke is the colour over black.
Picture8 drawDensity8(const std::vector<double>& field, FrameGrid grid, int width, int height, const FrameLook& look);
Picture16 drawDensity16(const std::vector<double>& field, FrameGrid grid, int width, int height,
                        const FrameLook& look);
// Premultiplied, unclamped colour; alpha only when look.alpha.
FloatPicture drawDensityFloat(const std::vector<double>& field, FrameGrid grid, int width, int height,
                              const FrameLook& look);

// An sRGB 8-bit level in linear light, 0..1 (IEC 61966-2-1).
double srgbToLinear(std::uint8_t level);

}  // namespace nebrix
