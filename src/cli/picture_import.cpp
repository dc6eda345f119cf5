/*
 * Turns picture bytes into an N x N grid of grey levels from 0 to 255. The leading bytes choose
 * the format, the decoder's luma and alpha become one double per pixel, and area averaging
 * stretches those over the grid. Failures travel as optional strings, where nullopt means success.
 * The format given to the decoding step has to come from the same bytes, because the PGM/PPM
 * branch counts on their header parsing again. Both loading functions share this path but part
 * ways on raw data: one passes it to the raw reader, the other refuses it.
 */
#include "picture_import.hpp"

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "messages.hpp"
#include "raw_image_file.hpp"

namespace nebrix::cli {

namespace {

bool startsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

// The set is spelled out so that it depends neither on the locale nor on the sign of char, as
// isspace would.
bool isPnmSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct PnmHeader {
    int width = 0;
    int height = 0;
    int maxValue = 0;
    int components = 0;
    std::size_t dataOffset = 0;
};

// The binary PGM (P5) and PPM (P6) header as the decoder reads it: white
// space and # comments between the fields, the pixels after exactly one
// white-space byte that follows the maximum value. Numbers longer than nine
// digits are refused here, so the decoder never sees one that overflows.
std::optional<PnmHeader> parsePnmHeader(std::string_view bytes) {
    if (bytes.size() < 3 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return std::nullopt;
    PnmHeader header;
    header.components = bytes[1] == '6' ? 3 : 1;
    // k is the read position shared by both lambdas below. For "P5\n4 2\n255\n" it ends on the
    // newline at index 10, so dataOffset becomes 11.
    std::size_t k = 2;
    // Loops because a comment may be followed by more white space and further comments. It stops
    // at the first byte that is neither, or at the end of the data.
    auto skipSpace = [&]() {
        for (;;) {
            while (k < bytes.size() && isPnmSpace(bytes[k])) ++k;
            if (k >= bytes.size() || bytes[k] != '#') return;
            while (k < bytes.size() && bytes[k] != '\n' && bytes[k] != '\r') ++k;
        }
    };
    // Reads up to ten digits although nine is the limit: the tenth is what reveals a number that
    // is too long. The largest accepted value, 999999999, fits an int, and value is left alone on
    // failure.
    auto number = [&](int& value) {
        const std::size_t first = k;
        long long v = 0;
        while (k < bytes.size() && bytes[k] >= '0' && bytes[k] <= '9' && k - first < 10) {
            v = v * 10 + (bytes[k] - '0');
            ++k;
        }
        const std::size_t digits = k - first;
        if (digits == 0 || digits > 9) return false;
        value = static_cast<int>(v);
        return true;
    };
    if (k >= bytes.size() || !isPnmSpace(bytes[k])) return std::nullopt;
    skipSpace();
    if (!number(header.width)) return std::nullopt;
    // A number must be ended by white space or a comment, so "4a 2" is refused instead of being
    // read as 4.
    if (k >= bytes.size() || !(isPnmSpace(bytes[k]) || bytes[k] == '#')) return std::nullopt;
    skipSpace();
    if (!number(header.height)) return std::nullopt;
    if (k >= bytes.size() || !(isPnmSpace(bytes[k]) || bytes[k] == '#')) return std::nullopt;
    skipSpace();
    if (!number(header.maxValue)) return std::nullopt;
    // A # is not accepted here, unlike after the width and height: the byte after the maximum
    // value is the single separator, and whatever follows it is already pixel data.
    if (k >= bytes.size() || !isPnmSpace(bytes[k])) return std::nullopt;
    header.dataOffset = k + 1;
    return header;
}

std::string dimensions(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Takes 64-bit sides so that the product of two int sides cannot overflow before it is compared
// with the limit.
std::optional<std::string> checkPixelCount(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return "the picture has no pixels (" + dimensions(int(width), int(height)) + ")";
    if (width * height > kMaxPicturePixels)
        return "the picture is " + dimensions(int(width), int(height)) + " pixels; at most " +
               std::to_string(kMaxPicturePixels) + " pixels are accepted";
    return std::nullopt;
}

// Lets unique_ptr hand the pixels back through the decoder's own release function, on early
// returns as well.
struct StbFree {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};

}  // namespace

const char* formatName(PictureFormat format) {
    switch (format) {
        case PictureFormat::Png: return "PNG";
        case PictureFormat::Jpeg: return "JPEG";
        case PictureFormat::Pnm: return "PGM/PPM";
        case PictureFormat::Raw: break;
    }
    return "raw";
}

// Raw is the fallback when no signature matches. A PGM/PPM needs its whole header to parse, not
// just "P5" or "P6", so raw data that merely begins with those letters stays raw.
PictureFormat recogniseFormat(std::string_view bytes) {
    if (startsWith(bytes, std::string_view("\x89PNG\r\n\x1a\n", 8))) return PictureFormat::Png;
    // Start-of-image marker followed by the start of another marker.
    if (bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF &&
        static_cast<unsigned char>(bytes[3]) >= 0xC0 && static_cast<unsigned char>(bytes[3]) != 0xFF)
        return PictureFormat::Jpeg;
    if (parsePnmHeader(bytes)) return PictureFormat::Pnm;
    return PictureFormat::Raw;
}

// Fills picture with one level per pixel, and touches it only once decoding has succeeded. For
// Pnm, format must be what recogniseFormat gave for these same bytes, since the header is used
// without a further test.
std::optional<std::string> decodePicture(std::string_view bytes, PictureFormat format,
                                         LumaPicture& picture) {
    const char* name = formatName(format);
    if (format == PictureFormat::Raw) return std::string("not a PNG, PGM/PPM or JPEG picture");
    // The decoder takes the length as an int, so this has to come before the cast further down.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::string("the file is too large");

    double scale = 1.0;  // to bring PGM/PPM levels to 0..255
    if (format == PictureFormat::Pnm) {
        // The decoder neither checks that all pixels are there nor scales by
        // the maximum value, so both are settled here first.
        const auto header = parsePnmHeader(bytes);
        if (auto why = checkPixelCount(header->width, header->height)) return why;
        if (header->maxValue == 0) return std::string("the PGM/PPM maximum value is 0");
        // A larger maximum value still parses as a header, so such a file is recognised as PGM/PPM
        // and gets this specific message.
        if (header->maxValue > 255)
            return std::string("16-bit PGM/PPM pictures are not supported; save it with 8 bits per "
                               "sample or as PNG");
        // Counted in 64 bits, one byte per sample: a 4 x 2 PPM needs 4 * 2 * 3 = 24. The
        // subtraction below cannot wrap, because dataOffset is at most the file size.
        const std::uint64_t needed = std::uint64_t(header->width) * std::uint64_t(header->height) *
                                     std::uint64_t(header->components);
        if (bytes.size() - header->dataOffset < needed)
            return "the PGM/PPM picture is cut short: " + dimensions(header->width, header->height) +
                   " needs " + std::to_string(needed) + " bytes of pixels, the file holds " +
                   std::to_string(bytes.size() - header->dataOffset);
        // A maximum of 15 gives a factor of 17, so level 15 becomes 255 and level 5 becomes 85.
        scale = 255.0 / header->maxValue;
    }

    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    int width = 0, height = 0, components = 0;
    // Reads the dimensions without decoding the pixels, so an oversized picture is refused before
    // memory is spent on it.
    if (stbi_info_from_memory(data, length, &width, &height, &components) == 0)
        return std::string("cannot decode the ") + name + " picture (" + printableAscii(stbi_failure_reason()) + ")";
    if (auto why = checkPixelCount(width, height)) return why;

    // Two components: luma and alpha, whatever the file holds.
    std::unique_ptr<unsigned char, StbFree> pixels(
        stbi_load_from_memory(data, length, &width, &height, &components, 2));
    if (!pixels) return std::string("cannot decode the ") + name + " picture (" + printableAscii(stbi_failure_reason()) + ")";

    picture.width = width;
    picture.height = height;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    picture.values.resize(count);
    const unsigned char* p = pixels.get();
    for (std::size_t k = 0; k < count; ++k) {
        // Pixels are interleaved pairs, luma at 2k and alpha at 2k + 1.
        const double luma = p[2 * k] * scale;
        const unsigned alpha = p[2 * k + 1];
        // Transparency darkens towards 0, as if over black: luma 200 with alpha 128 gives about
        // 100.4. Opaque pixels skip the arithmetic and keep their level exactly.
        picture.values[k] = alpha == 255 ? luma : luma * alpha / 255.0;
    }
    return std::nullopt;
}

namespace {

// For each of n output pixels, the source pixels it covers and how much of
// each, when `size` source pixels are stretched over n.
struct Footprint {
    int first = 0;
    std::vector<double> weights;  // one per source pixel from `first`
};

// Maps each output pixel m to the source interval from m * size / n to (m + 1) * size / n and
// weighs source pixels by their overlap with it. With size 3 and n 2, pixel 0 covers 0 to 1.5: the
// overlaps 1 and 0.5 become weights 2/3 and 1/3. The size must be at least 1.
std::vector<Footprint> footprints(int size, std::int32_t n) {
    std::vector<Footprint> result(static_cast<std::size_t>(n));
    for (std::int32_t m = 0; m < n; ++m) {
        // [a, b) in source pixels; with size == n these are whole numbers.
        const double a = static_cast<double>(m) * size / n;
        const double b = static_cast<double>(m + 1) * size / n;
        // The limits to size - 1 keep indices inside the source even if rounding pushes a bound
        // past its end, and last is never below first, so there is at least one weight.
        const int first = std::min(size - 1, static_cast<int>(std::floor(a)));
        const int last = std::min(size - 1, std::max(first, static_cast<int>(std::ceil(b)) - 1));
        Footprint& f = result[static_cast<std::size_t>(m)];
        f.first = first;
        double total = 0.0;
        for (int x = first; x <= last; ++x) {
            const double w = std::max(0.0, std::min(b, x + 1.0) - std::max(a, static_cast<double>(x)));
            f.weights.push_back(w);
            total += w;
        }
        // Dividing by the total makes the weights sum to 1, so a uniform picture keeps its level.
        // When enlarging, a lone overlap of 0.5 becomes 1 and the source pixel is simply repeated.
        for (double& w : f.weights) w /= total;
    }
    return result;
}

}  // namespace

// Width and height are stretched independently, so the proportions of a picture that is not square
// are not kept. An N of zero or less gives an empty result, and a picture without pixels gives
// zeros.
std::vector<std::uint8_t> resampleToGrid(const LumaPicture& picture, std::int32_t N) {
    const std::size_t n = N > 0 ? static_cast<std::size_t>(N) : 0;
    std::vector<std::uint8_t> out(n * n, 0);
    if (n == 0 || picture.width <= 0 || picture.height <= 0) return out;
    const auto across = footprints(picture.width, N);
    const auto down = footprints(picture.height, N);

    // Rows first (height x N), then columns.
    const std::size_t w = static_cast<std::size_t>(picture.width);
    // Holds the half-finished result, already N wide but still at the source height. It stays in
    // doubles so that rounding happens once, at the end.
    std::vector<double> rows(static_cast<std::size_t>(picture.height) * n);
    for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y)
        for (std::size_t m = 0; m < n; ++m) {
            const Footprint& f = across[m];
            double sum = 0.0;
            for (std::size_t t = 0; t < f.weights.size(); ++t)
                sum += f.weights[t] * picture.values[y * w + f.first + t];
            rows[y * n + m] = sum;
        }
    for (std::size_t r = 0; r < n; ++r) {
        const Footprint& f = down[r];
        for (std::size_t m = 0; m < n; ++m) {
            double sum = 0.0;
            for (std::size_t t = 0; t < f.weights.size(); ++t)
                sum += f.weights[t] * rows[(f.first + t) * n + m];
            // Rounds halves up, so 99.5 becomes 100. The clamp matters for PGM/PPM samples above
            // the stated maximum, which scale to more than 255 and would not fit the byte.
            out[r * n + m] = static_cast<std::uint8_t>(std::clamp(std::floor(sum + 0.5), 0.0, 255.0));
        }
    }
    return out;
}

namespace {

std::string readAll(std::FILE* f) {
    std::string bytes;
    // Starts from the beginning whatever position the handle was left at.
    std::rewind(f);
    char chunk[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
        bytes.append(chunk, got);
        // Only a full chunk can have more behind it, so a file of exactly 65536 bytes takes a
        // second read that returns 0.
        if (got < sizeof chunk) break;
    }
    return bytes;
}

// Sets out and description only when decoding succeeds. A 640 x 480 PNG with N = 64 is described
// as "PNG 640 x 480, resampled to 64 x 64".
std::optional<std::string> convert(const std::string& path, const std::string& bytes,
                                   PictureFormat format, std::int32_t N,
                                   std::vector<std::uint8_t>& out, std::string& description) {
    LumaPicture picture;
    if (auto why = decodePicture(bytes, format, picture)) return path + ": " + *why + ".";
    out = resampleToGrid(picture, N);
    description = std::string(formatName(format)) + " " + dimensions(picture.width, picture.height);
    if (picture.width != N || picture.height != N)
        description += ", resampled to " + dimensions(N, N);
    return std::nullopt;
}

}  // namespace

// N matters only for pictures. Raw data passes through at whatever length it has, so comparing
// that length with the grid is left to the caller.
std::optional<std::string> loadSolverImage(const std::string& role, const std::string& path,
                                           std::int32_t N, RawImage& image, std::string& description) {
    auto file = openRawImage(path);
    if (!file) return "cannot open " + role + " image '" + path + "'.";
    const std::string bytes = readAll(file->get());
    const PictureFormat format = recogniseFormat(bytes);
    if (format == PictureFormat::Raw) {
        // The dialog's own reader, so the solver sees exactly its bytes.
        readRawImage(*file, image);
        description = "raw, " + std::to_string(image.size()) + " bytes";
        return std::nullopt;
    }
    file->close();
    std::vector<std::uint8_t> grid;
    if (auto why = convert(path, bytes, format, N, grid, description))
        return "cannot read the " + role + " picture " + *why;
    // The levels go through a byte grid first, so image is not changed when the conversion fails.
    image.assign(grid.begin(), grid.end());
    return std::nullopt;
}

std::optional<std::string> importPicture(const std::string& path, std::int32_t N,
                                         std::vector<std::uint8_t>& out, std::string& description) {
    auto file = openRawImage(path);
    if (!file) return "cannot open '" + path + "'.";
    const std::string bytes = readAll(file->get());
    file->close();
    const PictureFormat format = recogniseFormat(bytes);
    if (format == PictureFormat::Raw)
        return path + " is not a PNG, PGM/PPM or JPEG picture (raw files need no import).";
    return convert(path, bytes, format, N, out, description);
}

}  // namespace nebrix::cli
