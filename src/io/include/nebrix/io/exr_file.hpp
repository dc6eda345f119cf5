#pragma once
// OpenEXR frames: float samples in linear light, unclamped, with a half-float
// alpha premultiplied into them as OpenEXR defines it; ZIP compression, one
// scan line block per 16 rows. The header carries named attributes (the step
// and the scene's parameters, say) for whoever reads the file later.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "nebrix/core/layered_picture.hpp"

namespace nebrix {

struct ExrAttribute {
    std::string name;
    std::variant<int, double, std::string> value;
};

// Channel names by count: 1 Y; 2 Y, A; 3 R, G, B; 4 R, G, B, A. Colour and
// grey channels are written as 32-bit floats, alpha as a 16-bit half.
std::optional<std::string> encodeExr(const FloatPicture& picture, const std::vector<ExrAttribute>& attributes,
                                     std::string& out);

// Encodes in memory and writes atomically. Returns why it failed, or nothing.
std::optional<std::string> writeExr(const std::string& path, const FloatPicture& picture,
                                    const std::vector<ExrAttribute>& attributes);

}  // namespace nebrix
