#pragma once
// OpenEXR frames: samples in linear light, unclamped, with a half-float alpha
// premultiplied into them as OpenEXR defines it; one scan line block per
// compression's own count of rows. The header carries named attributes (the
// step and the scene's parameters, say) for whoever reads the file later.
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

// Colour and grey channels as 16-bit halves (what compositors use for
// beauty passes and mattes) or 32-bit floats; alpha is always a half.
enum class ExrPixelType { Half, Float };
// zip: lossless, 16 rows a block; piz: lossless wavelet, good on noisy
// pictures; dwaa: lossy DCT at the library's default level, 32 rows a block;
// none: raw samples.
enum class ExrCompression { Zip, Piz, Dwaa, None };

struct ExrSettings {
    ExrPixelType pixelType = ExrPixelType::Float;
    ExrCompression compression = ExrCompression::Zip;
    // The standard framesPerSecond attribute; 0 leaves it out.
    int framesPerSecond = 0;
};

// "half"/"float" and "zip"/"piz"/"dwaa"/"none"; nothing for other words.
std::optional<ExrPixelType> exrPixelTypeNamed(const std::string& name);
std::optional<ExrCompression> exrCompressionNamed(const std::string& name);

// Channel names by count: 1 Y; 2 Y, A; 3 R, G, B; 4 R, G, B, A.
std::optional<std::string> encodeExr(const FloatPicture& picture, const std::vector<ExrAttribute>& attributes,
                                     std::string& out, const ExrSettings& settings = {});

// Encodes in memory and writes atomically. Returns why it failed, or nothing.
std::optional<std::string> writeExr(const std::string& path, const FloatPicture& picture,
                                    const std::vector<ExrAttribute>& attributes, const ExrSettings& settings = {});

}  // namespace nebrix
