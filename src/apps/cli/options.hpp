#pragma once
// Small rules of the renderer's options: frame sizes, frame names and file
// name extensions.
#include <string>

namespace nebrix::cli {

// Largest frame side, and largest number of frames (frame_000000 .. frame_999999).
inline constexpr int kMaxFrameSide = 8192;
inline constexpr long long kMaxFrames = 1000000;

// "512x512" -> 512, 512; each side 1 to kMaxFrameSide.
bool parseFrameSize(const std::string& text, int& width, int& height);

// frame_000000.png, frame_000001.png, ...
std::string frameName(long long index);

// Whether a file name is one of the renderer's frames (frame_ and at least six digits, .png).
bool isFrameName(const std::string& name);

// The extension of path's file name in lower case, with its dot (".png"); "" when it has none.
std::string extensionOf(const std::string& path);

}  // namespace nebrix::cli
