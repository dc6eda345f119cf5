// TIFF pictures through libtiff, from memory.
//
// libtiff's RGBA reader takes every layout a matte comes in (grey or RGB, 8
// or 16 bits, strips or tiles, with or without alpha, any of its
// compressions) to 8-bit RGBA with the colour over black where there is
// alpha, a band of rows at a time; grey is then the colour's luma, as for
// every picture. Grey with alpha, which that reader hands over without
// taking it over black (and at 16 bits without its alpha), is read here.
// Pictures in strips are decoded here, each row once and in order, and only
// converted by that reader's routine (RgbaBands). The colour reading takes
// the common layouts sample by sample at their depth, with the ICC profile
// tag, and the rest through the RGBA reader.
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
        // libtiff opens many messages with the file's name, which for bytes
        // in memory is only the name given at opening: the reason after it
        // is what tells.
        const std::string_view name = "picture: ";
        if (m->error.compare(0, name.size(), name) == 0) m->error.erase(0, name.size());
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
            // Associated, the white is alpha; a sample above it (which no
            // writer gives) is no smoke rather than less than none.
            if (photometric == PHOTOMETRIC_MINISWHITE) g = std::max(0.0, (associated ? a : top) - g);
            const double grey = 255.0 * g / top;
            levels[x] = associated ? grey : grey * a / top;
        }
        rows.row(levels.data());
    }
    return std::nullopt;
}

// An open TIFF over bytes in memory, closed with it.
class OpenTiff {
public:
    explicit OpenTiff(std::string_view bytes) {
        memory_.bytes = bytes;
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options) throw std::bad_alloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &memory_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &memory_);
        // No one allocation beyond what a picture at the pixel limit needs.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(std::int64_t{1} << 30));
        tiff_ = TIFFClientOpenExt("picture", "rm", &memory_, readProc, writeProc, seekProc, closeProc, sizeProc,
                                  mapProc, unmapProc, options);
        TIFFOpenOptionsFree(options);
    }
    ~OpenTiff() {
        if (tiff_) TIFFClose(tiff_);
    }
    OpenTiff(const OpenTiff&) = delete;
    OpenTiff& operator=(const OpenTiff&) = delete;
    TIFF* get() const { return tiff_; }
    // The library's first complaint, else what.
    std::string failed(const std::string& what) const {
        return "cannot decode the TIFF picture (" + printableAscii(memory_.error.empty() ? what : memory_.error) + ")";
    }
    // Width and height, checked against the pixel limit.
    std::optional<std::string> size(std::int64_t maxPixels, std::uint32_t& width, std::uint32_t& height) const {
        width = 0;
        height = 0;
        TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height);
        if (auto why = checkPixelCount(width, height, maxPixels)) return why;
        return checkData(width, height);
    }

private:
    // Whether the file holds the picture's pixels, before memory is taken
    // for its rows: each strip or tile lies in the file, uncompressed ones
    // whole, and compressed ones hold at least what their codec needs for
    // the bytes they stand for (deflate and LZW give at most a few thousand
    // bytes a byte, PackBits 64). A 1 KiB file that declares 67108864 x 1
    // pixels is refused here rather than after taking a gigabyte for a row.
    std::optional<std::string> checkData(std::uint32_t width, std::uint32_t height) const {
        const std::uint64_t size = memory_.bytes.size();
        const std::uint32_t pieces = TIFFNumberOfStrips(tiff_);  // tiles too, for a tiled picture
        if (pieces == 0) return std::string("the TIFF picture has no strips or tiles of pixels");
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
        std::uint64_t ratio = 0;  // how many bytes one stored byte may stand for; 0: not checked
        switch (compression) {
            case COMPRESSION_NONE: ratio = 1; break;
            case COMPRESSION_PACKBITS: ratio = 64; break;
            case COMPRESSION_ADOBE_DEFLATE:
            case COMPRESSION_DEFLATE:
            case COMPRESSION_LZW: ratio = 4096; break;
            default: break;
        }
        std::uint64_t stored = 0;
        bool counted = true;
        for (std::uint32_t k = 0; k < pieces; ++k) {
            const std::uint64_t offset = TIFFGetStrileOffset(tiff_, k), count = TIFFGetStrileByteCount(tiff_, k);
            counted &= count > 0;  // else libtiff works the count out, or says why not
            if (offset >= size && count > 0)
                return "the TIFF picture is cut short: its pixels (" + dimensions(width, height) +
                       ") lie beyond the end of the file";
            if (offset < size) stored += std::min(count, size - offset);
        }
        if (ratio == 0 || !counted) return std::nullopt;
        std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        const std::uint64_t raw = TIFFIsTiled(tiff_) ? TIFFTileSize64(tiff_) * pieces
                                                     : TIFFScanlineSize64(tiff_) * height *
                                                           (planar == PLANARCONFIG_SEPARATE ? samples : 1u);
        // Half of it, against rounding of subsampled and padded layouts.
        if (stored * ratio < raw / 2)
            return "the TIFF picture is cut short: " + dimensions(width, height) + " pixels need more than the " +
                   std::to_string(stored) + " bytes of pixel data the file holds";
        return std::nullopt;
    }

    Memory memory_;
    TIFF* tiff_ = nullptr;
};

// Rows a band at a time through libtiff's RGBA reader, 8-bit RGBA each, the
// colour over black where there is unassociated alpha. Where the picture is
// in strips of interleaved samples, top row first, the rows are decoded
// here, each once and in order, and only converted by the reader's own
// routine: asked for a band in the middle of a strip, the reader decodes the
// strip from its start again, which for a picture in one compressed strip
// made the whole reading quadratic in its rows.
class RgbaBands {
public:
    RgbaBands(TIFF* tiff, TIFFRGBAImage& image, std::uint32_t width, std::uint32_t height)
        : tiff_(tiff), image_(image), width_(width), height_(height) {
        band_ = std::max<std::uint32_t>(1, std::min<std::uint32_t>(height, (1u << 20) / width));
        pixels_.resize(static_cast<std::size_t>(band_) * width);
        byScanlines_ = !TIFFIsTiled(tiff) && image.isContig && image.put.contig != nullptr &&
                       image.photometric != PHOTOMETRIC_YCBCR && image.orientation == ORIENTATION_TOPLEFT;
        if (byScanlines_) {
            scanline_ = static_cast<std::size_t>(std::max<tmsize_t>(0, TIFFScanlineSize(tiff)));
            lines_.resize(scanline_ * band_);
        }
    }
    std::uint32_t band() const { return band_; }
    // The band of count rows from y0, or false.
    bool get(std::uint32_t y0, std::uint32_t count) {
        if (!byScanlines_) {
            image_.row_offset = static_cast<int>(y0);
            image_.col_offset = 0;
            return TIFFRGBAImageGet(&image_, pixels_.data(), width_, count) != 0;
        }
        if (scanline_ == 0) return false;
        for (std::uint32_t r = 0; r < count; ++r)
            if (TIFFReadScanline(tiff_, &lines_[scanline_ * r], y0 + r, 0) < 0) return false;
        (*image_.put.contig)(&image_, pixels_.data(), 0, 0, width_, count, 0, 0, lines_.data());
        return true;
    }
    const std::uint32_t* row(std::uint32_t r) const { return &pixels_[static_cast<std::size_t>(r) * width_]; }

private:
    TIFF* tiff_;
    TIFFRGBAImage& image_;
    std::uint32_t width_, height_, band_ = 1;
    bool byScanlines_ = false;
    std::size_t scanline_ = 0;
    std::vector<std::uint32_t> pixels_;
    std::vector<unsigned char> lines_;
};

struct RgbaImage {
    TIFFRGBAImage image{};
    bool begun = false;
    ~RgbaImage() {
        if (begun) TIFFRGBAImageEnd(&image);
    }
    std::optional<std::string> begin(TIFF* tiff) {
        char message[1024] = "";
        if (!TIFFRGBAImageOK(tiff, message) || !TIFFRGBAImageBegin(&image, tiff, 0, message))
            return std::string(message);
        begun = true;
        image.req_orientation = ORIENTATION_TOPLEFT;
        return std::nullopt;
    }
};

// The layouts the colour reading takes sample by sample, at full depth:
// grey, RGB or CMYK, 8 or 16 bits, interleaved in strips, with or without
// alpha. What it found, or nothing when the picture is some other layout.
struct DirectLayout {
    std::uint16_t photometric = 0, bits = 0, samples = 0;
    int colours = 0;          // 1, 3 or 4 samples of colour before any extra
    bool alpha = false, associated = false;
};

std::optional<DirectLayout> directLayout(TIFF* tiff) {
    DirectLayout d;
    std::uint16_t planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, extras = 0, inks = INKSET_CMYK;
    std::uint16_t* kinds = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &d.photometric)) return std::nullopt;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &d.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &d.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extras, &kinds);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
    if (TIFFIsTiled(tiff) || planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT ||
        (d.bits != 8 && d.bits != 16))
        return std::nullopt;
    switch (d.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE: d.colours = 1; break;
        case PHOTOMETRIC_RGB: d.colours = 3; break;
        case PHOTOMETRIC_SEPARATED:
            if (inks != INKSET_CMYK) return std::nullopt;
            d.colours = 4;
            break;
        default: return std::nullopt;
    }
    if (d.samples < d.colours) return std::nullopt;
    // As the grey reading takes them: grey and a second sample is grey and
    // alpha; a fourth sample of RGB, if not said otherwise, is associated.
    if (d.samples > d.colours) {
        const std::uint16_t kind = extras >= 1 && kinds ? kinds[0] : EXTRASAMPLE_UNSPECIFIED;
        d.alpha = d.colours == 1 || kind != EXTRASAMPLE_UNSPECIFIED || d.colours == 3;
        d.associated = kind == EXTRASAMPLE_ASSOCALPHA || (kind == EXTRASAMPLE_UNSPECIFIED && d.colours == 3);
    }
    return d;
}

}  // namespace

std::optional<std::string> decodeTiff(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows) {
    OpenTiff open(bytes);
    TIFF* tiff = open.get();
    if (!tiff) return open.failed("not a TIFF file");
    std::uint32_t width = 0, height = 0;
    if (auto why = open.size(maxPixels, width, height)) return why;
    bool handled = false;
    if (auto why = greyWithAlpha(tiff, width, height, rows, handled)) return open.failed(*why);
    if (handled) return std::nullopt;
    RgbaImage rgba;
    if (auto why = rgba.begin(tiff)) return open.failed(*why);

    rows.begin(static_cast<int>(width), static_cast<int>(height));
    RgbaBands bands(tiff, rgba.image, width, height);
    std::vector<double> levels(width);
    for (std::uint32_t y0 = 0; y0 < height; y0 += bands.band()) {
        const std::uint32_t count = std::min(bands.band(), height - y0);
        if (!bands.get(y0, count)) return open.failed("its pixels cannot be read");
        for (std::uint32_t r = 0; r < count; ++r) {
            const std::uint32_t* p = bands.row(r);
            // Colour with unassociated alpha comes over black already.
            for (std::uint32_t x = 0; x < width; ++x) levels[x] = luma(TIFFGetR(p[x]), TIFFGetG(p[x]), TIFFGetB(p[x]));
            rows.row(levels.data());
        }
    }
    return std::nullopt;
}

std::optional<std::string> decodeTiffColour(std::string_view bytes, std::int64_t maxPixels, ColourRows& rows) {
    OpenTiff open(bytes);
    TIFF* tiff = open.get();
    if (!tiff) return open.failed("not a TIFF file");
    std::uint32_t width = 0, height = 0;
    if (auto why = open.size(maxPixels, width, height)) return why;
    ColourLayout layout;
    std::uint32_t profileSize = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile != nullptr)
        layout.profile.assign(static_cast<const char*>(profile), profileSize);
    std::vector<double> cover(width);

    if (const auto d = directLayout(tiff)) {
        layout.channels = d->colours == 4 ? 4 : 3;
        layout.grey = d->colours == 1;
        layout.alpha = d->alpha;
        const tmsize_t size = TIFFScanlineSize(tiff);
        const std::size_t sampleBytes = d->bits / 8u;
        if (size < static_cast<tmsize_t>(static_cast<std::uint64_t>(width) * d->samples * sampleBytes))
            return open.failed("its rows are shorter than its width");
        if (auto why = rows.begin(static_cast<int>(width), static_cast<int>(height), layout)) return why;
        std::vector<std::uint8_t> line(static_cast<std::size_t>(size));
        std::vector<float> samples(std::size_t(width) * static_cast<std::size_t>(layout.channels));
        const double top = d->bits == 8 ? 255.0 : 65535.0;
        for (std::uint32_t y = 0; y < height; ++y) {
            // In order, one row after the other: each strip is decoded once.
            if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) return open.failed("its pixels cannot be read");
            for (std::uint32_t x = 0; x < width; ++x) {
                double v[6] = {};
                for (int k = 0; k < d->colours + (d->alpha ? 1 : 0); ++k) {
                    const std::size_t at = (std::size_t(x) * d->samples + static_cast<std::size_t>(k)) * sampleBytes;
                    if (d->bits == 8) v[k] = line[at];
                    else {
                        std::uint16_t w;
                        std::memcpy(&w, &line[at], 2);
                        v[k] = w;
                    }
                    v[k] /= top;
                }
                const double a = d->alpha ? v[d->colours] : 1.0;
                for (int k = 0; k < d->colours; ++k) {
                    if (d->photometric == PHOTOMETRIC_MINISWHITE) v[k] = std::max(0.0, (d->associated ? a : 1.0) - v[k]);
                    // Straight colour: associated alpha divided out.
                    if (d->associated) v[k] = a > 0.0 ? std::min(1.0, v[k] / a) : 0.0;
                }
                float* out = &samples[std::size_t(x) * static_cast<std::size_t>(layout.channels)];
                if (d->colours == 1) out[0] = out[1] = out[2] = static_cast<float>(v[0]);
                else
                    for (int k = 0; k < d->colours; ++k) out[k] = static_cast<float>(v[k]);
                cover[x] = d->alpha ? 255.0 * a : 255.0 * luma(out[0], out[1], out[2]);
            }
            rows.row(samples.data(), d->colours == 4 && !d->alpha ? nullptr : cover.data());
        }
        return std::nullopt;
    }

    std::uint16_t photometric = 0;
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    if (photometric == PHOTOMETRIC_SEPARATED)
        return std::string("CMYK TIFF pictures are read in colour only with 8 or 16-bit samples, interleaved, in "
                           "strips; save it as RGB");
    RgbaImage rgba;
    if (auto why = rgba.begin(tiff)) return open.failed(*why);
    layout.alpha = rgba.image.alpha != 0;
    if (auto why = rows.begin(static_cast<int>(width), static_cast<int>(height), layout)) return why;
    RgbaBands bands(tiff, rgba.image, width, height);
    std::vector<float> samples(3 * std::size_t(width));
    for (std::uint32_t y0 = 0; y0 < height; y0 += bands.band()) {
        const std::uint32_t count = std::min(bands.band(), height - y0);
        if (!bands.get(y0, count)) return open.failed("its pixels cannot be read");
        for (std::uint32_t r = 0; r < count; ++r) {
            const std::uint32_t* p = bands.row(r);
            for (std::uint32_t x = 0; x < width; ++x) {
                // The reader gives the colour over black; straight colour is
                // that divided by alpha.
                const unsigned a = layout.alpha ? TIFFGetA(p[x]) : 255u;
                const double c[3] = {double(TIFFGetR(p[x])), double(TIFFGetG(p[x])), double(TIFFGetB(p[x]))};
                for (int k = 0; k < 3; ++k)
                    samples[3 * x + k] = a == 0 ? 0.0f : static_cast<float>(std::min(1.0, c[k] / a));
                cover[x] = layout.alpha ? double(a) : luma(c[0], c[1], c[2]);
            }
            rows.row(samples.data(), cover.data());
        }
    }
    return std::nullopt;
}

}  // namespace nebrix
