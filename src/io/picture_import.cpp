#include "nebrix/io/picture_import.hpp"

#include <png.h>
#include <stb_image.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "nebrix/core/printable.hpp"
#include "nebrix/io/raw_image_file.hpp"

namespace nebrix {

namespace {

bool startsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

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
    std::size_t k = 2;
    auto skipSpace = [&]() {
        for (;;) {
            while (k < bytes.size() && isPnmSpace(bytes[k])) ++k;
            if (k >= bytes.size() || bytes[k] != '#') return;
            while (k < bytes.size() && bytes[k] != '\n' && bytes[k] != '\r') ++k;
        }
    };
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
    if (k >= bytes.size() || !(isPnmSpace(bytes[k]) || bytes[k] == '#')) return std::nullopt;
    skipSpace();
    if (!number(header.height)) return std::nullopt;
    if (k >= bytes.size() || !(isPnmSpace(bytes[k]) || bytes[k] == '#')) return std::nullopt;
    skipSpace();
    if (!number(header.maxValue)) return std::nullopt;
    if (k >= bytes.size() || !isPnmSpace(bytes[k])) return std::nullopt;
    header.dataOffset = k + 1;
    return header;
}

std::string dimensions(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// The largest picture the present decode accepts; see decodePicture.
thread_local std::int64_t pixelLimit = kMaxPicturePixels;

std::optional<std::string> checkPixelCount(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return "the picture has no pixels (" + dimensions(int(width), int(height)) + ")";
    if (width * height > pixelLimit)
        return "the picture is " + dimensions(int(width), int(height)) + " pixels; at most " +
               std::to_string(pixelLimit) + " pixels are accepted";
    return std::nullopt;
}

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

namespace {

// ITU-R BT.601 luma, the weights a JPEG's own grey channel uses.
double luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// Transparent parts hold no smoke: alpha blends towards black.
double overBlack(double grey, unsigned alpha) { return alpha == 255 ? grey : grey * alpha / 255.0; }

std::optional<std::string> decodePng(std::string_view bytes, LumaPicture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    struct Release {
        png_image* image;
        ~Release() { png_image_free(image); }
    } release{&image};
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0)
        return "cannot decode the PNG picture (" + printableAscii(image.message) + ")";
    if (auto why = checkPixelCount(image.width, image.height)) return why;
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
        return "cannot decode the PNG picture (" + printableAscii(image.message) + ")";
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.values.resize(std::size_t(image.width) * image.height);
    for (std::size_t k = 0; k < picture.values.size(); ++k) {
        const png_byte* p = &pixels[4 * k];
        picture.values[k] = overBlack(luma(p[0], p[1], p[2]), p[3]);
    }
    return std::nullopt;
}

struct TurboJpegFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};

std::optional<std::string> decodeJpeg(std::string_view bytes, LumaPicture& picture, std::string& warning) {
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
    if (auto why = checkPixelCount(width, height)) return why;
    std::vector<unsigned char> grey(std::size_t(width) * std::size_t(height));
    // The decoder's own grey is the JPEG's luma channel. Progressive files
    // are cut off at a sane number of scans, against files built to stall.
    if (tjDecompress2(handle.get(), data, size, grey.data(), width, 0, height, TJPF_GRAY,
                      TJFLAG_ACCURATEDCT | TJFLAG_LIMITSCANS) != 0) {
        const std::string reason = printableAscii(tjGetErrorStr2(handle.get()));
        if (tjGetErrorCode(handle.get()) != TJERR_WARNING) return "cannot decode the JPEG picture (" + reason + ")";
        warning = reason;  // the picture decoded, with a flaw worth telling
    }
    picture.width = width;
    picture.height = height;
    picture.values.assign(grey.begin(), grey.end());
    return std::nullopt;
}

struct StbFree {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};

std::optional<std::string> decodePnm(std::string_view bytes, LumaPicture& picture) {
    // The decoder neither checks that all samples are there nor scales by the
    // maximum value, so both are settled here first.
    const auto header = parsePnmHeader(bytes);
    if (auto why = checkPixelCount(header->width, header->height)) return why;
    if (header->maxValue == 0) return std::string("the PGM/PPM maximum value is 0");
    if (header->maxValue > 255)
        return std::string("16-bit PGM/PPM pictures are not supported; save it with 8 bits per sample or as PNG");
    const std::uint64_t needed =
        std::uint64_t(header->width) * std::uint64_t(header->height) * std::uint64_t(header->components);
    if (bytes.size() - header->dataOffset < needed)
        return "the PGM/PPM picture is cut short: " + dimensions(header->width, header->height) + " needs " +
               std::to_string(needed) + " bytes of pixels, the file holds " +
               std::to_string(bytes.size() - header->dataOffset);
    const auto* samples = reinterpret_cast<const unsigned char*>(bytes.data() + header->dataOffset);
    for (std::uint64_t k = 0; k < needed; ++k)
        if (samples[k] > header->maxValue)
            return "the PGM/PPM picture has a sample of " + std::to_string(samples[k]) +
                   ", above its maximum value " + std::to_string(header->maxValue);

    int width = 0, height = 0, components = 0;
    std::unique_ptr<unsigned char, StbFree> pixels(stbi_load_from_memory(
        reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &width, &height,
        &components, 0));
    if (!pixels) return "cannot decode the PGM/PPM picture (" + printableAscii(stbi_failure_reason()) + ")";
    if (width != header->width || height != header->height || components != header->components)
        return std::string("cannot decode the PGM/PPM picture (its header reads two ways)");
    picture.width = width;
    picture.height = height;
    picture.values.resize(std::size_t(width) * std::size_t(height));
    const double top = header->maxValue;
    for (std::size_t k = 0; k < picture.values.size(); ++k) {
        const unsigned char* p = pixels.get() + k * std::size_t(components);
        const double grey = components == 3 ? luma(p[0], p[1], p[2]) : p[0];
        // Multiplied before dividing, so the maximum level gives 255 exactly.
        picture.values[k] = top == 255.0 ? grey : std::min(255.0, grey * 255.0 / top);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> decodePicture(std::string_view bytes, PictureFormat format, LumaPicture& picture,
                                         std::string* warning, std::int64_t maxPixels) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::string("the file is too large");
    pixelLimit = std::min(maxPixels, kMaxPicturePixels);
    std::string note;
    std::optional<std::string> why;
    switch (format) {
        case PictureFormat::Png: why = decodePng(bytes, picture); break;
        case PictureFormat::Jpeg: why = decodeJpeg(bytes, picture, note); break;
        case PictureFormat::Pnm: why = decodePnm(bytes, picture); break;
        case PictureFormat::Raw: return std::string("not a PNG, PGM/PPM or JPEG picture");
    }
    if (warning) *warning = note;
    return why;
}

namespace {

// For each of n output pixels, the source pixels it covers and how much of
// each, when `size` source pixels are stretched over n.
struct Footprint {
    int first = 0;
    std::vector<double> weights;  // one per source pixel from `first`
};

std::vector<Footprint> footprints(int size, std::int32_t n) {
    std::vector<Footprint> result(static_cast<std::size_t>(n));
    for (std::int32_t m = 0; m < n; ++m) {
        // [a, b) in source pixels; with size == n these are whole numbers.
        const double a = static_cast<double>(m) * size / n;
        const double b = static_cast<double>(m + 1) * size / n;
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
        for (double& w : f.weights) w /= total;
    }
    return result;
}

}  // namespace

std::vector<std::uint8_t> resampleToGrid(const LumaPicture& picture, std::int32_t N) {
    const std::size_t n = N > 0 ? static_cast<std::size_t>(N) : 0;
    std::vector<std::uint8_t> out(n * n, 0);
    if (n == 0 || picture.width <= 0 || picture.height <= 0) return out;
    const auto across = footprints(picture.width, N);
    const auto down = footprints(picture.height, N);

    // Rows first (height x N), then columns.
    const std::size_t w = static_cast<std::size_t>(picture.width);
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
            out[r * n + m] = static_cast<std::uint8_t>(std::clamp(std::floor(sum + 0.5), 0.0, 255.0));
        }
    }
    return out;
}

namespace {

std::string readAll(std::FILE* f) {
    std::string bytes;
    std::rewind(f);
    char chunk[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
        bytes.append(chunk, got);
        if (got < sizeof chunk) break;
    }
    return bytes;
}

std::optional<std::string> convert(const std::string& path, const std::string& bytes,
                                   PictureFormat format, std::int32_t N,
                                   std::vector<std::uint8_t>& out, std::string& description) {
    LumaPicture picture;
    std::string warning;
    if (auto why = decodePicture(bytes, format, picture, &warning)) return path + ": " + *why + ".";
    out = resampleToGrid(picture, N);
    description = std::string(formatName(format)) + " " + dimensions(picture.width, picture.height);
    if (picture.width != N || picture.height != N)
        description += ", resampled to " + dimensions(N, N);
    if (!warning.empty()) description += " (the decoder warns: " + warning + ")";
    return std::nullopt;
}

}  // namespace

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

}  // namespace nebrix
