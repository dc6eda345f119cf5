#pragma once
// Small rules of the renderer's options: frame sizes (file name extensions
// are io's path_names). Frame names are sequence_name.hpp's.
#include <string>

#include "nebrix/io/path_names.hpp"  // extensionOf

namespace nebrix {

// Largest frame side, and largest number of frames in a run (as many as the
// default names frame_000000 .. frame_999999 hold).
inline constexpr int kMaxFrameSide = 8192;
inline constexpr long long kMaxFrames = 1000000;

// "512x512" -> 512, 512; each side 1 to kMaxFrameSide.
bool parseFrameSize(const std::string& text, int& width, int& height);

}  // namespace nebrix
