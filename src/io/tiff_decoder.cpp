// TIFF pictures through libtiff, from memory.
//
// libtiff's RGBA reader takes every layout a matte comes in (grey or RGB, 8
// or 16 bits, strips or tiles, with or without alpha, any of its
// compressions) to 8-bit RGBA with the colour over black where there is
// alpha, a band of rows at a time; grey is then the colour's luma, as for
// every picture. Grey with alpha, which that reader hands over without
// taking it over black (and at 16 bits without its alpha), is read here.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tiff_decoder.hpp"
#include "nebrix/core/printable.hpp"

namespace nebrix {

namespace {

struct Memory {
    std::string_view bytes;
    std::uint64_t at = 0;
    std::string error;  // the library's first complaint
};

tmsize_t readProc(thandle_t h, void* into, tmsize_t count) {
    auto* m = static_cast<Memory*>(h);
    if (count < 0) return -1;
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), m->bytes.size() - m->at);
    std::memcpy(into, m->bytes.data() + m->at, static_cast<std::size_t>(n));
    m->at += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<Memory*>(h);
    std::uint64_t to = 0;
    switch (whence) {
        case SEEK_SET: to = offset; break;
        case SEEK_CUR: to = m->at + offset; break;
        case SEEK_END: to = m->bytes.size() + offset; break;
        default: return static_cast<toff_t>(-1);
    }
    if (to > m->bytes.size()) return static_cast<toff_t>(-1);
    m->at = to;
    return m->at;
}
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<Memory*>(h)->bytes.size(); }
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

int onError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* m = static_cast<Memory*>(user);
    if (m->error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        m->error = text;
    }
    return 1;  // handled: nothing goes to stderr
}
int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Grey with alpha: the RGBA reader drops 16-bit alpha and does not take
// grey over black, so those rows are read here, strip by strip in order.
std::optional<std::string> greyWithAlpha(TIFF* tiff, std::uint32_t width, std::uint32_t height, LumaRows& rows,
                                         bool& handled) {
    std::uint16_t photometric = 0, bits = 0, samples = 0, planar = PLANARCONFIG_CONTIG, extras = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    handled = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) &&
              (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && samples == 2 &&
              (bits == 8 || bits == 16);
    if (!handled) return std::nullopt;
    if (planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tiff))
        return std::string("a grey TIFF with alpha is read only in strips of interleaved samples");
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extras, &extraKinds);
    const bool associated = extras == 1 && extraKinds && extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
    const double top = bits == 8 ? 255.0 : 65535.0;
    const tmsize_t size = TIFFScanlineSize(tiff);
    if (size < static_cast<tmsize_t>(width) * 2 * (bits / 8)) return std::string("its rows are shorter than its width");
    std::vector<std::uint8_t> line(static_cast<std::size_t>(size));
    std::vector<double> levels(width);
    rows.begin(static_cast<int>(width), static_cast<int>(height));
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) return std::string("its pixels cannot be read");
        for (std::uint32_t x = 0; x < width; ++x) {
            double g, a;
            if (bits == 8) {
                g = line[2 * x];
                a = line[2 * x + 1];
            } else {
                std::uint16_t v[2];
                std::memcpy(v, &line[4 * std::size_t(x)], 4);
                g = v[0];
                a = v[1];
            }
            if (photometric == PHOTOMETRIC_MINISWHITE) g = (associated ? a : top) - g;
            const double grey = 255.0 * g / top;
            levels[x] = associated ? grey : grey * a / top;
        }
        rows.row(levels.data());
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> decodeTiff(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows) {
    Memory memory;
    memory.bytes = bytes;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &memory);
    // No one allocation beyond what a picture at the pixel limit needs.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(std::int64_t{1} << 30));
    TIFF* tiff = TIFFClientOpenExt("picture", "rm", &memory, readProc, writeProc, seekProc, closeProc, sizeProc,
                                   mapProc, unmapProc, options);
    TIFFOpenOptionsFree(options);
    auto failed = [&](const std::string& what) {
        return "cannot decode the TIFF picture (" + printableAscii(memory.error.empty() ? what : memory.error) + ")";
    };
    if (!tiff) return failed("not a TIFF file");
    struct Close {
        TIFF* t;
        ~Close() { TIFFClose(t); }
    } close{tiff};

    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    if (auto why = checkPixelCount(width, height, maxPixels)) return why;
    bool handled = false;
    if (auto why = greyWithAlpha(tiff, width, height, rows, handled)) return failed(*why);
    if (handled) return std::nullopt;
    char message[1024] = "";
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageOK(tiff, message) || !TIFFRGBAImageBegin(&image, tiff, 0, message))
        return failed(message);
    struct End {
        TIFFRGBAImage* i;
        ~End() { TIFFRGBAImageEnd(i); }
    } end{&image};
    image.req_orientation = ORIENTATION_TOPLEFT;

    rows.begin(static_cast<int>(width), static_cast<int>(height));
    const std::uint32_t band = std::max<std::uint32_t>(1, std::min<std::uint32_t>(height, (1u << 20) / width));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(band) * width);
    std::vector<double> levels(width);
    for (std::uint32_t y0 = 0; y0 < height; y0 += band) {
        const std::uint32_t count = std::min(band, height - y0);
        image.row_offset = static_cast<int>(y0);
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, pixels.data(), width, count)) return failed("its pixels cannot be read");
        for (std::uint32_t r = 0; r < count; ++r) {
            const std::uint32_t* p = &pixels[static_cast<std::size_t>(r) * width];
            // Colour with unassociated alpha comes over black already.
            for (std::uint32_t x = 0; x < width; ++x) levels[x] = luma(TIFFGetR(p[x]), TIFFGetG(p[x]), TIFFGetB(p[x]));
            rows.row(levels.data());
        }
    }
    return std::nullopt;
}

}  // namespace nebrix
