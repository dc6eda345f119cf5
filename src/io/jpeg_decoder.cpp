// JPEG pictures through libjpeg-turbo.
#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "jpeg_decoder.hpp"
#include "nebrix/core/printable.hpp"

namespace nebrix {

namespace {

struct TurboJpegFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

std::optional<std::string> decodeJpeg(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows,
                                      std::string& warning) {
    std::unique_ptr<void, TurboJpegFree> handle(tjInitDecompress());
    if (!handle) return std::string("cannot start the JPEG decoder");
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsampling = 0, colours = 0;
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colours) != 0)
        return "cannot decode the JPEG picture (" + printableAscii(tjGetErrorStr2(handle.get())) + ")";
    if (width <= 0 || height <= 0) return std::string("cannot decode the JPEG picture (it gives no size)");
    if (colours == TJCS_CMYK || colours == TJCS_YCCK)
        return std::string("CMYK JPEG pictures are not supported; save it as RGB or grey");
    if (auto why = checkPixelCount(width, height, maxPixels)) return why;
    // One byte a pixel for the whole picture: the grey levels are made from
    // it a row at a time.
    std::vector<unsigned char> grey(std::size_t(width) * std::size_t(height));
    // The decoder's own grey is the JPEG's luma channel. Progressive files
    // are cut off at a sane number of scans, against files built to stall.
    if (tjDecompress2(handle.get(), data, size, grey.data(), width, 0, height, TJPF_GRAY,
                      TJFLAG_ACCURATEDCT | TJFLAG_LIMITSCANS) != 0) {
        const std::string reason = printableAscii(tjGetErrorStr2(handle.get()));
        if (tjGetErrorCode(handle.get()) != TJERR_WARNING) return "cannot decode the JPEG picture (" + reason + ")";
        warning = reason;  // the picture decoded, with a flaw worth telling
    }
    rows.begin(width, height);
    std::vector<double> levels(static_cast<std::size_t>(width));
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        const unsigned char* p = &grey[y * static_cast<std::size_t>(width)];
        std::copy(p, p + width, levels.begin());
        rows.row(levels.data());
    }
    return std::nullopt;
}

}  // namespace nebrix
