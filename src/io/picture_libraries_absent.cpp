// The decoders of the browser's build, which has none of the host's picture
// libraries: the browser decodes PNG and JPEG itself and hands the rows over,
// so a picture that reaches these (a scene file naming one) is refused by
// name and nothing else is read. PNM and raw files are read as on the host.
#include <string>

#include "exr_decoder.hpp"
#include "jpeg_decoder.hpp"
#include "png_decoder.hpp"
#include "tiff_decoder.hpp"

namespace nebrix {

namespace {

std::string refused(const char* format) {
    return std::string(format) + " pictures are read by the page, not from a scene file here; give it as a picture";
}

}  // namespace

std::optional<std::string> decodePng(std::string_view, std::int64_t, LumaRows&) { return refused("PNG"); }
std::optional<std::string> decodePngColour(std::string_view, std::int64_t, ColourRows&) { return refused("PNG"); }
bool pngDecodesByRows(std::string_view) { return false; }
std::optional<std::string> decodePngRows(std::string, const MoreBytes&, std::int64_t, LumaRows&) {
    return refused("PNG");
}
std::optional<std::string> decodeJpeg(std::string_view, std::int64_t, LumaRows&, std::string&) {
    return refused("JPEG");
}
std::optional<std::string> decodeJpegColour(std::string_view, std::int64_t, ColourRows&, std::string&) {
    return refused("JPEG");
}
std::optional<std::string> decodeTiff(std::string_view, std::int64_t, LumaRows&) { return refused("TIFF"); }
std::optional<std::string> decodeTiffColour(std::string_view, std::int64_t, ColourRows&) { return refused("TIFF"); }
std::optional<std::string> decodeExr(std::string_view, std::int64_t, LumaRows&) { return refused("OpenEXR"); }
std::optional<std::string> decodeExrColour(std::string_view, std::int64_t, ColourRows&) { return refused("OpenEXR"); }

}  // namespace nebrix
