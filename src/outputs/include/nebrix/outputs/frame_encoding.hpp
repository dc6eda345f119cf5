#pragma once
// One frame of a density field, drawn and encoded in the format and look a
// run's frames have (frame_format.hpp): the one place that turns a field
// into a frame file's bytes, for the renderer's frames and Python's
// save_frame alike.
#include <optional>
#include <string>
#include <vector>

#include "nebrix/core/picture.hpp"
#include "nebrix/io/exr_file.hpp"
#include "nebrix/outputs/frame_format.hpp"
#include "nebrix/render/colour_frames.hpp"

namespace nebrix {

// density: the (N+2)^2 cells of an N x N grid; the frame is width x height.
// attributes go into an OpenEXR frame's header, exr says its samples and
// compression (writing.exr's are not looked at, so a caller may keep its
// own). grey, when given, is the plain grey frame already drawn (the video
// needs it too), so it is not drawn twice. Returns why it failed, or nothing.
// colour, when given, is the colour the smoke carries (colour_frames.hpp):
// the frame shows it in place of the look's one colour.
std::optional<std::string> encodeFrame(const FrameWriting& writing, const std::vector<double>& density, FrameGrid grid,
                                       int width, int height, const std::vector<ExrAttribute>& attributes,
                                       const ExrSettings& exr, std::string& bytes, const GreyPicture* grey = nullptr,
                                       const ColourFields* colour = nullptr);

}  // namespace nebrix
