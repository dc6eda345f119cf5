#include "picture_input.hpp"

#include <algorithm>

#include "nebrix/io/picture_limits.hpp"
#include "png_decoder.hpp"
#include "pnm_header.hpp"

namespace nebrix {

namespace {

// Read first, to tell a picture from a raw file.
constexpr std::size_t kPrefix = 4096;
// Allowed beyond a picture's pixels: its other chunks, markers and comments.
constexpr std::size_t kSlack = std::size_t{64} << 20;
// A TIFF or OpenEXR file is decoded from memory, read whole: at most this
// much of it (a 16-bit RGBA matte of 8192 x 8192 pixels, uncompressed, with
// room for its tags), so that an endless input ends.
constexpr std::size_t kMaxWholePicture = std::size_t{544} << 20;

std::uint32_t bigEndian32(const std::string& b, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(b[at])) << 24 | std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8 | std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

bool startsLikePnm(const std::string& b) {
    return b.size() >= 3 && b[0] == 'P' && (b[1] == '5' || b[1] == '6') &&
           (b[2] == ' ' || (b[2] >= '\t' && b[2] <= '\r'));
}

// Samples a pixel of a PNG colour type has; 0 for none that exists.
unsigned pngChannels(unsigned colourType) {
    switch (colourType) {
        case 0: case 3: return 1;  // grey, palette
        case 2: return 3;          // RGB
        case 4: return 2;          // grey and alpha
        case 6: return 4;          // RGBA
        default: return 0;
    }
}

struct FrameSize {
    std::uint64_t width = 0, height = 0, components = 0;
};

// The size a JPEG's frame header states, once the bytes reach it.
std::optional<FrameSize> jpegFrameSize(const std::string& b) {
    std::size_t k = 2;
    for (;;) {
        while (k < b.size() && static_cast<unsigned char>(b[k]) == 0xFF) ++k;  // fill bytes
        if (k + 8 >= b.size()) return std::nullopt;
        const unsigned marker = static_cast<unsigned char>(b[k]);
        ++k;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        const std::size_t length = std::size_t(static_cast<unsigned char>(b[k])) << 8 | static_cast<unsigned char>(b[k + 1]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return FrameSize{std::uint64_t(static_cast<unsigned char>(b[k + 5])) << 8 | static_cast<unsigned char>(b[k + 6]),
                             std::uint64_t(static_cast<unsigned char>(b[k + 3])) << 8 | static_cast<unsigned char>(b[k + 4]),
                             static_cast<unsigned char>(b[k + 7])};
        if (length < 2) return FrameSize{};  // broken: the decoder will say so
        k += length;
    }
}

// How many bytes of a picture the decoder may need: its pixels as its header
// states them, at most the pixel limit, and some room for the rest. A header
// over the limit needs no more bytes: the decoder refuses it from them.
std::size_t pictureBound(std::uint64_t pixels, std::uint64_t bytesPerPixel, std::size_t have) {
    if (pixels > static_cast<std::uint64_t>(kMaxPicturePixels)) return have;
    return kSlack + static_cast<std::size_t>(pixels * bytesPerPixel);
}

}  // namespace

std::optional<std::string> readPictureInput(InputFile& in, std::int64_t cells, PictureInput& input) {
    std::string& bytes = input.bytes;
    PictureFormat& format = input.format;
    if (auto why = in.readMore(bytes, kPrefix)) return why;
    // A PGM/PPM header may hold long comments: read on until it ends.
    for (;;) {
        format = recogniseFormat(bytes);
        if (format != PictureFormat::Raw || in.atEnd() || !startsLikePnm(bytes) || bytes.size() >= kSlack) break;
        if (auto why = in.readMore(bytes, bytes.size())) return why;
    }
    if (format == PictureFormat::Raw) input.unread = unreadPictureFormat(bytes);
    std::size_t total = bytes.size();
    switch (format) {
        case PictureFormat::Raw: total = static_cast<std::size_t>(std::max<std::int64_t>(0, cells)); break;
        case PictureFormat::Pnm: {
            const auto h = parsePnmHeader(bytes);
            const std::uint64_t pixels = std::uint64_t(h->width) * std::uint64_t(h->height);
            total = pixels > static_cast<std::uint64_t>(kMaxPicturePixels)
                        ? bytes.size()
                        : h->dataOffset + static_cast<std::size_t>(pixels * std::uint64_t(h->components));
            break;
        }
        case PictureFormat::Png:
            // The header chunk comes first. Its rows, stored without any
            // compression, take a filter byte and their samples; compression
            // adds to that at most a little (an eighth is far more).
            if (bytes.size() >= 26 && bytes.compare(12, 4, "IHDR") == 0) {
                const std::uint64_t width = bigEndian32(bytes, 16), height = bigEndian32(bytes, 20);
                const unsigned depth = static_cast<unsigned char>(bytes[24]);
                const unsigned channels = pngChannels(static_cast<unsigned char>(bytes[25]));
                if (width * height > static_cast<std::uint64_t>(kMaxPicturePixels) || depth > 16 || channels == 0) break;
                const std::uint64_t stored = height * (1 + (width * channels * depth + 7) / 8);
                total = kSlack + static_cast<std::size_t>(stored + stored / 8);
                if (pngDecodesByRows(bytes)) {
                    input.streamed = true;
                    input.readLimit = total;
                    return std::nullopt;
                }
            }
            break;
        case PictureFormat::Tiff:
        case PictureFormat::Exr: total = kMaxWholePicture; break;
        case PictureFormat::Jpeg: {
            auto frame = jpegFrameSize(bytes);
            while (!frame && !in.atEnd() && bytes.size() < kSlack) {
                if (auto why = in.readMore(bytes, bytes.size())) return why;
                frame = jpegFrameSize(bytes);
            }
            // Far above what any encoder writes for a pixel of each colour.
            if (frame) total = pictureBound(frame->width * frame->height, 4 * std::max<std::uint64_t>(1, frame->components), bytes.size());
            break;
        }
    }
    if (bytes.size() < total) {
        // A file's memory taken at once, not grown (and copied) as it is
        // read; a pipe's up to the bound, which its pages fill only as
        // bytes come: grown instead, the old and the doubled buffer would
        // both be held at the moment of the copy (1 GiB for 544 MiB).
        if (in.sizeHint() > bytes.size()) bytes.reserve(std::min(total, in.sizeHint()));
        else if (in.sizeHint() == 0) bytes.reserve(total + 1);
        if (auto why = in.readMore(bytes, total - bytes.size())) return why;
    }
    if (total == kMaxWholePicture && bytes.size() == total && !in.atEnd())
        return std::string("the ") + formatName(format) + " file is larger than " +
               std::to_string(kMaxWholePicture >> 20) + " MiB, more than a picture of the largest size needs";
    if (format == PictureFormat::Raw && bytes.size() > total) bytes.resize(total);
    return std::nullopt;
}

std::optional<std::string> readStreamedRest(InputFile& in, PictureInput& input) {
    if (!input.streamed) return std::nullopt;
    input.streamed = false;
    if (input.bytes.size() >= input.readLimit) return std::nullopt;
    if (in.sizeHint() > input.bytes.size()) input.bytes.reserve(std::min(input.readLimit, in.sizeHint()));
    else if (in.sizeHint() == 0) input.bytes.reserve(input.readLimit);
    return in.readMore(input.bytes, input.readLimit - input.bytes.size());
}

}  // namespace nebrix
