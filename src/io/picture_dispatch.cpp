/*
 * Hands picture bytes to the decoder of their format, in one function for grey rows and in another
 * for colour rows. Both refuse oversized input first, cap the pixel limit, run one decoder and
 * then pass on its warning and its reason for failure. The caller's rows object goes straight to
 * the decoder; nothing is buffered here.
 */
#include "picture_dispatch.hpp"

#include <algorithm>
#include <limits>

#include "exr_decoder.hpp"
#include "jpeg_decoder.hpp"
#include "png_decoder.hpp"
#include "pnm_decoder.hpp"
#include "tiff_decoder.hpp"

namespace nebrix {

std::optional<std::string> decodeRows(std::string_view bytes, PictureFormat format, LumaRows& rows,
                                      std::string* warning, std::int64_t maxPixels) {
    // Sizes above the int range are turned away here, before a decoder sees them.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::string("the file is too large");
    // A caller can lower the limit but not raise it past kMaxPicturePixels.
    const std::int64_t limit = std::min(maxPixels, kMaxPicturePixels);
    std::string note;
    std::optional<std::string> why;
    switch (format) {
        case PictureFormat::Png: why = decodePng(bytes, limit, rows); break;
        case PictureFormat::Jpeg: why = decodeJpeg(bytes, limit, rows, note); break;
        case PictureFormat::Pnm: why = decodePnm(bytes, limit, rows); break;
        case PictureFormat::Tiff: why = decodeTiff(bytes, limit, rows); break;
        case PictureFormat::Exr: why = decodeExr(bytes, limit, rows); break;
        // Returns at once, so *warning is left untouched here, unlike after a decoder's failure.
        case PictureFormat::Raw: return std::string("not a ") + kReadPictureFormats + " picture";
    }
    // Set after a failure too, so that no text from an earlier call stays behind.
    if (warning) *warning = note;
    return why;
}

std::optional<std::string> decodeColourRows(std::string_view bytes, PictureFormat format, ColourRows& rows,
                                            std::string* warning, std::int64_t maxPixels) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::string("the file is too large");
    const std::int64_t limit = std::min(maxPixels, kMaxPicturePixels);
    // Only the JPEG decoder is given the note, so for the other decoders *warning ends up empty.
    std::string note;
    std::optional<std::string> why;
    switch (format) {
        case PictureFormat::Png: why = decodePngColour(bytes, limit, rows); break;
        case PictureFormat::Jpeg: why = decodeJpegColour(bytes, limit, rows, note); break;
        case PictureFormat::Pnm: why = decodePnmColour(bytes, limit, rows); break;
        case PictureFormat::Tiff: why = decodeTiffColour(bytes, limit, rows); break;
        case PictureFormat::Exr: why = decodeExrColour(bytes, limit, rows); break;
        case PictureFormat::Raw: return std::string("not a ") + kReadPictureFormats + " picture";
    }
    if (warning) *warning = note;
    return why;
}

}  // namespace nebrix
