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

// Whether the picture's data can be there: with Huffman coding every 8 x 8
// block of the first component takes at least a bit, so a file of a
// kilobyte that declares 65535 x 1024 pixels is cut short, and is refused
// before the decoder takes memory for them. Arithmetic coding, which can
// take less, is not checked.
std::optional<std::string> checkLength(std::string_view b, int width, int height) {
    bool huffman = false;
    for (std::size_t k = 2; k + 4 <= b.size();) {
        if (static_cast<unsigned char>(b[k]) != 0xFF) break;
        const unsigned marker = static_cast<unsigned char>(b[k + 1]);
        if (marker == 0xFF) {
            ++k;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            k += 2;
            continue;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            huffman = marker <= 0xC7;
            break;
        }
        k += 2 + (std::size_t(static_cast<unsigned char>(b[k + 2])) << 8 | static_cast<unsigned char>(b[k + 3]));
    }
    const std::uint64_t blocks = ((std::uint64_t(width) + 7) / 8) * ((std::uint64_t(height) + 7) / 8);
    // A bit for every eighth block only: the first component may be
    // subsampled, and the bound is for files that cannot be pictures.
    if (huffman && !canHold(b.size(), blocks, 64))
        return "the JPEG picture is cut short: " + dimensions(width, height) + " pixels need at least " +
               std::to_string(blocks / 64) + " bytes, the file holds " + std::to_string(b.size());
    return std::nullopt;
}

// The ICC profile a JPEG carries in APP2 "ICC_PROFILE" markers, each with
// its number and the count of them, joined in order; empty when there is
// none or the pieces do not make one whole.
std::string iccProfile(std::string_view b, bool& adobe) {
    std::vector<std::string_view> pieces;
    std::size_t k = 2;
    while (k + 4 <= b.size()) {
        if (static_cast<unsigned char>(b[k]) != 0xFF) break;
        const unsigned marker = static_cast<unsigned char>(b[k + 1]);
        if (marker == 0xFF) {
            ++k;  // fill byte
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // the pixels begin, or the end
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            k += 2;
            continue;
        }
        const std::size_t length = std::size_t(static_cast<unsigned char>(b[k + 2])) << 8 | static_cast<unsigned char>(b[k + 3]);
        if (length < 2 || k + 2 + length > b.size()) break;
        const std::string_view body = b.substr(k + 4, length - 2);
        if (marker == 0xE2 && body.size() > 14 && body.substr(0, 12) == std::string_view("ICC_PROFILE\0", 12)) {
            const unsigned number = static_cast<unsigned char>(body[12]), count = static_cast<unsigned char>(body[13]);
            if (count == 0 || number == 0 || number > count) return {};
            if (pieces.size() < count) pieces.resize(count);
            pieces[number - 1] = body.substr(14);
        }
        if (marker == 0xEE && body.substr(0, 5) == "Adobe") adobe = true;
        k += 2 + length;
    }
    std::string profile;
    for (std::string_view piece : pieces) {
        if (piece.empty()) return {};
        profile.append(piece);
    }
    return profile;
}

}  // namespace

std::optional<std::string> decodeJpegColour(std::string_view bytes, std::int64_t maxPixels, ColourRows& rows,
                                            std::string& warning) {
    std::unique_ptr<void, TurboJpegFree> handle(tjInitDecompress());
    if (!handle) return std::string("cannot start the JPEG decoder");
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsampling = 0, colours = 0;
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colours) != 0)
        return "cannot decode the JPEG picture (" + printableAscii(tjGetErrorStr2(handle.get())) + ")";
    if (width <= 0 || height <= 0) return std::string("cannot decode the JPEG picture (it gives no size)");
    if (auto why = checkPixelCount(width, height, maxPixels)) return why;
    if (auto why = checkLength(bytes, width, height)) return why;
    ColourLayout layout;
    bool adobe = false;
    layout.profile = iccProfile(bytes, adobe);
    layout.grey = colours == TJCS_GRAY;
    const bool cmyk = colours == TJCS_CMYK || colours == TJCS_YCCK;
    layout.channels = cmyk ? 4 : 3;
    if (auto why = rows.begin(width, height, layout)) return why;
    const std::size_t channels = static_cast<std::size_t>(layout.channels);
    std::vector<unsigned char> pixels(std::size_t(width) * std::size_t(height) * channels);
    if (tjDecompress2(handle.get(), data, size, pixels.data(), width, 0, height, cmyk ? TJPF_CMYK : TJPF_RGB,
                      TJFLAG_ACCURATEDCT | TJFLAG_LIMITSCANS) != 0) {
        const std::string reason = printableAscii(tjGetErrorStr2(handle.get()));
        if (tjGetErrorCode(handle.get()) != TJERR_WARNING) return "cannot decode the JPEG picture (" + reason + ")";
        warning = reason;
    }
    std::vector<float> samples(std::size_t(width) * channels);
    std::vector<double> cover(static_cast<std::size_t>(width));
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        const unsigned char* p = &pixels[y * std::size_t(width) * channels];
        for (std::size_t k = 0; k < samples.size(); ++k) {
            // Photoshop, which marks its files with an Adobe marker, stores
            // CMYK inverted (0 is full ink).
            const unsigned v = cmyk && adobe ? 255u - p[k] : p[k];
            samples[k] = static_cast<float>(v) / 255.0f;
        }
        if (!cmyk)
            for (std::size_t x = 0; x < cover.size(); ++x) cover[x] = luma(p[3 * x], p[3 * x + 1], p[3 * x + 2]);
        rows.row(samples.data(), cmyk ? nullptr : cover.data());
    }
    return std::nullopt;
}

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
    if (auto why = checkLength(bytes, width, height)) return why;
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
