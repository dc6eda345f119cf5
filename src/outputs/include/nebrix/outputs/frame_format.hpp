#pragma once
// How the renderer's frames are written: the file format, the look (alpha,
// colour) and the names of the sequence, from the command line's words.
#include <optional>
#include <string>

#include "nebrix/io/exr_file.hpp"
#include "nebrix/render/layered_frames.hpp"
#include "nebrix/outputs/sequence_name.hpp"

namespace nebrix {

// png: 8-bit grey (the default), or grey/RGB with alpha; png16: the same in
// 16 bits; exr: OpenEXR floats, unclamped, always with a premultiplied alpha.
enum class FrameFormat { Png, Png16, Exr };

struct FrameOptions {
    std::string format;       // "" when not given
    bool alpha = false;
    std::string colour;       // "" when not given
    std::string namePattern;  // "" when not given
    long long startNumber = 0;
    std::string exrType;         // "" when not given
    std::string exrCompression;  // "" when not given
};

struct FrameWriting {
    FrameFormat format = FrameFormat::Png;
    FrameLook look;
    SequenceName names = SequenceName::frames(".png");
    long long startNumber = 0;
    // Of exr frames: halves with ZIP unless asked otherwise.
    ExrSettings exr{ExrPixelType::Half, ExrCompression::Zip, 0};
    // The plain 8-bit grey frame: the picture the video takes and a resumed
    // run reads back.
    bool plainGrey() const {
        return format == FrameFormat::Png && !look.alpha && look.colour.r == 255 && look.colour.g == 255 &&
               look.colour.b == 255;
    }
};

inline constexpr long long kMaxStartNumber = 999999999;

// Checks the options together; with none of them given the frames are
// frame_000000.png, ... as always. Returns why they are refused, or nothing.
std::optional<std::string> resolveFrameWriting(const FrameOptions& options, FrameWriting& writing);

}  // namespace nebrix
