/*
 * Turns one density field into the bytes of a frame file. The format, the look and whether a
 * colour field is given decide which drawing function runs, and its picture goes straight to the
 * PNG or OpenEXR encoder, whose result is returned as it comes. No state is kept between calls.
 */
#include "nebrix/outputs/frame_encoding.hpp"

#include "nebrix/io/layered_png.hpp"
#include "nebrix/render/frame_drawing.hpp"
#include "nebrix/render/layered_frames.hpp"

namespace nebrix {

std::optional<std::string> encodeFrame(const FrameWriting& f, const std::vector<double>& d, FrameGrid N, int w, int h,
                                       const std::vector<ExrAttribute>& attributes, const ExrSettings& exr,
                                       std::string& bytes, const GreyPicture* grey, const ColourFields* colour) {
    if (colour) {
        switch (f.format) {
            case FrameFormat::Png: return encodeLayeredPng(drawColour8(d, *colour, N, w, h, f.look.alpha), bytes);
            case FrameFormat::Png16: return encodeLayeredPng(drawColour16(d, *colour, N, w, h, f.look.alpha), bytes);
            case FrameFormat::Exr: return encodeExr(drawColourFloat(d, *colour, N, w, h), attributes, bytes, exr);
        }
    }
    switch (f.format) {
        case FrameFormat::Png:
            // grey is used only here: with alpha, a tint or another format it is ignored and the
            // density is drawn afresh.
            if (f.plainGrey()) {
                if (grey) return encodeLayeredPng(*grey, bytes);
                return encodeLayeredPng(drawDensity(d, N, w, h), bytes);
            }
            return encodeLayeredPng(drawDensity8(d, N, w, h, f.look), bytes);
        case FrameFormat::Png16:
            return encodeLayeredPng(drawDensity16(d, N, w, h, f.look), bytes);
        case FrameFormat::Exr:
            return encodeExr(drawDensityFloat(d, N, w, h, f.look), attributes, bytes, exr);
    }
    // Reached only by a value outside the enum, since each named format returns above.
    return std::string("unknown frame format");
}

}  // namespace nebrix
