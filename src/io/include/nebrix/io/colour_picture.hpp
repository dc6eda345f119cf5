#pragma once
// Source and target pictures for the solver in colour (the opt-in colour
// mode). PNG (grey, grey + alpha, RGB, RGBA, palette; 8 or 16 bits), JPEG,
// TIFF and OpenEXR are read in colour; sRGB-encoded pictures are turned to
// linear light (an embedded ICC profile is honoured, none means sRGB), EXR is
// linear already. The picture is resampled to N x N with the area filter the
// grey reading uses, colour weighted by coverage, so that an edge cell's
// colour is the colour of the smoke in it, never mixed with the empty
// background. A raw file has no colour: its smoke is white.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nebrix/core/colour_image.hpp"
#include "nebrix/core/grid_size.hpp"
#include "nebrix/io/picture_fit.hpp"

namespace nebrix {

// Reads path as loadSolverImage (picture_import.hpp) does, with the same
// bounds on what is read, into image (N*N cells each). role ("source" or
// "target") names the image in messages; description tells what was found.
// Returns why it failed, or nothing.
std::optional<std::string> loadSolverColourImage(const std::string& role, const std::string& path,
                                                 std::int32_t N, ColourImage& image, std::string& description);
// The same on a W x H grid, the picture laid on it as fit says.
std::optional<std::string> loadSolverColourImage(const std::string& role, const std::string& path, GridSize grid,
                                                 PictureFit fit, ColourImage& image, std::string& description);

// A picture another decoder made (the browser's: 8-bit RGBA, straight
// alpha, sRGB as stored), as a PNG of the same samples is read: alpha says
// whether the picture had one (a PNG's alpha or tRNS), for without it the
// coverage is the grey level. Returns why it failed, or nothing.
std::optional<std::string> rgbaToSolverColourImage(std::string_view rgba, int width, int height, bool alpha,
                                                   std::int32_t N, ColourImage& image);

}  // namespace nebrix
