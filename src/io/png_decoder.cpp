// PNG pictures through libpng.
//
// The simplified reader (png_image_*) fixes what a PNG becomes: 8-bit RGBA in
// sRGB, with its gamma handling and expansion of palettes, low bit depths and
// transparency. It hands over the whole picture at once, 4 bytes a pixel; for
// the common pictures (8 bits or fewer per sample, not interlaced) the same
// transformations are set up here on the row reader instead, so that a row is
// decoded, turned to grey and passed on before the next is read. Interlaced
// and 16-bit pictures, whose rows the reader can only give whole or through
// extra steps of its own, still go through the simplified reader.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "png_decoder.hpp"
#include "nebrix/core/printable.hpp"

namespace nebrix {

namespace {

// Deflate gives at most 1032 bytes for one (a match of 258 bytes in two
// bits); a PNG's rows are their samples and a filter byte each.
constexpr std::uint64_t kDeflateRatio = 1032;

std::uint64_t pngStoredBytes(std::uint64_t width, std::uint64_t height, unsigned depth, unsigned channels) {
    return height * (1 + (width * channels * depth + 7) / 8);
}

std::string pngCutShort(std::uint64_t width, std::uint64_t height, std::uint64_t have, std::uint64_t stored) {
    return "the PNG picture is cut short: " + dimensions(width, height) + " pixels need at least " +
           std::to_string(stored / kDeflateRatio) + " bytes of compressed data, the file holds " + std::to_string(have);
}

void passRgbaRows(const png_byte* p, std::size_t width, std::vector<double>& levels, LumaRows& rows) {
    for (std::size_t x = 0; x < width; ++x, p += 4) levels[x] = overBlack(luma(p[0], p[1], p[2]), p[3]);
    rows.row(levels.data());
}

std::optional<std::string> decodeWhole(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    struct Release {
        png_image* image;
        ~Release() { png_image_free(image); }
    } release{&image};
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0)
        return "cannot decode the PNG picture (" + printableAscii(image.message) + ")";
    if (auto why = checkPixelCount(image.width, image.height, maxPixels)) return why;
    {
        // As stored: the header chunk's depth and colour type.
        const unsigned depth = static_cast<unsigned char>(bytes[24]), type = static_cast<unsigned char>(bytes[25]);
        const unsigned channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
        const std::uint64_t stored = pngStoredBytes(image.width, image.height, depth, channels);
        if (!canHold(bytes.size(), stored, kDeflateRatio)) return pngCutShort(image.width, image.height, bytes.size(), stored);
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
        return "cannot decode the PNG picture (" + printableAscii(image.message) + ")";
    const std::size_t width = image.width;
    rows.begin(static_cast<int>(image.width), static_cast<int>(image.height));
    std::vector<double> levels(width);
    for (std::size_t y = 0; y < image.height; ++y) passRgbaRows(&pixels[4 * width * y], width, levels, rows);
    return std::nullopt;
}

struct Reader {
    std::string buffer;        // what was read and not yet used, from `at`
    std::size_t at = 0;
    const MoreBytes* more = nullptr;
    std::string error;
    std::jmp_buf jump;
};

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
    reader->error = message ? message : "";
    std::longjmp(reader->jump, 1);
}

void onWarning(png_structp, png_const_charp) {}  // as the simplified reader: a warning is no failure

void readBytes(png_structp png, png_bytep into, png_size_t count) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    std::string& buffer = reader->buffer;
    if (buffer.size() - reader->at < count && reader->more != nullptr) {
        // Only what the decoder has not taken yet is kept.
        buffer.erase(0, reader->at);
        reader->at = 0;
        constexpr std::size_t kChunk = std::size_t{1} << 16;
        if (auto why = (*reader->more)(buffer, std::max(count - buffer.size(), kChunk)))
            png_error(png, why->c_str());
    }
    if (buffer.size() - reader->at < count) png_error(png, "read beyond end of data");
    std::memcpy(into, buffer.data() + reader->at, count);
    reader->at += count;
}

// Whether what is left of the file, read on as far as needed, can hold the
// picture's compressed rows; else why not.
std::optional<std::string> checkRest(Reader& reader, png_structp png, png_infop info) {
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const std::uint64_t stored =
        pngStoredBytes(width, height, png_get_bit_depth(png, info), png_get_channels(png, info));
    const std::uint64_t least = stored / kDeflateRatio;
    std::string& buffer = reader.buffer;
    if (buffer.size() - reader.at < least && reader.more != nullptr) {
        buffer.erase(0, reader.at);
        reader.at = 0;
        if (auto why = (*reader.more)(buffer, static_cast<std::size_t>(least - buffer.size()))) return why;
    }
    const std::uint64_t have = buffer.size() - reader.at;
    if (!canHold(have, stored, kDeflateRatio)) return pngCutShort(width, height, have, stored);
    return std::nullopt;
}

// The row reader's part. Everything that lives across the jump is set up
// before setjmp and released after it, so no destructor is skipped.
std::optional<std::string> decodeRows(Reader& reader, png_structp png, png_infop info, std::int64_t maxPixels,
                                      std::vector<png_byte>& row, std::vector<double>& levels, LumaRows& rows) {
    if (setjmp(reader.jump) != 0) return "cannot decode the PNG picture (" + printableAscii(reader.error.c_str()) + ")";
    png_set_read_fn(png, &reader, readBytes);
    png_set_benign_errors(png, 1);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (auto why = checkPixelCount(width, height, maxPixels)) return why;
    if (auto why = checkRest(reader, png, info)) return why;
    const int colourType = png_get_color_type(png, info);
    png_bytep alphas = nullptr;
    int transparent = 0;
    png_color_16p colour = nullptr;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_get_tRNS(png, info, &alphas, &transparent, &colour);
    const bool hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparent > 0;

    // The simplified reader's steps for 8-bit RGBA, in its order.
    png_set_expand(png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    if (!hasAlpha) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != 4 * std::size_t(width)) png_error(png, "unexpected row size");

    row.resize(4 * std::size_t(width));
    levels.resize(width);
    rows.begin(static_cast<int>(width), static_cast<int>(height));
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        passRgbaRows(row.data(), width, levels, rows);
    }
    return std::nullopt;
}

// The colour reader's part: the samples as stored (palettes and low bit
// depths expanded, tRNS made alpha, 16 bits kept), no gamma handling, as the
// colour is turned to linear light by its profile or as sRGB. Interlaced
// pictures are gathered whole first (their rows come in seven passes).
struct ColourBuffers {
    ColourLayout layout;
    std::vector<png_byte> image;
    std::vector<png_bytep> pointers;
    std::vector<float> samples;
    std::vector<double> cover;
    std::optional<std::string> refused;
};

void passColourRow(const png_byte* p, std::size_t width, bool sixteen, ColourBuffers& b, ColourRows& rows) {
    for (std::size_t x = 0; x < width; ++x) {
        float v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = sixteen ? static_cast<float>(p[8 * x + 2 * k] << 8 | p[8 * x + 2 * k + 1]) / 65535.0f
                           : static_cast<float>(p[4 * x + k]) / 255.0f;
        b.samples[3 * x] = v[0];
        b.samples[3 * x + 1] = v[1];
        b.samples[3 * x + 2] = v[2];
        b.cover[x] = b.layout.alpha ? 255.0 * v[3] : 255.0 * luma(v[0], v[1], v[2]);
    }
    rows.row(b.samples.data(), b.cover.data());
}

std::optional<std::string> decodeColour(Reader& reader, png_structp png, png_infop info, std::int64_t maxPixels,
                                        ColourBuffers& b, ColourRows& rows) {
    if (setjmp(reader.jump) != 0) return "cannot decode the PNG picture (" + printableAscii(reader.error.c_str()) + ")";
    png_set_read_fn(png, &reader, readBytes);
    png_set_benign_errors(png, 1);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (auto why = checkPixelCount(width, height, maxPixels)) return why;
    if (auto why = checkRest(reader, png, info)) return why;
    const int colourType = png_get_color_type(png, info);
    b.layout.grey = (colourType & PNG_COLOR_MASK_COLOR) == 0;
    b.layout.alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0 && profile != nullptr)
        b.layout.profile.assign(reinterpret_cast<const char*>(profile), length);
    png_set_expand(png);
    if (b.layout.grey) png_set_gray_to_rgb(png);
    if (!b.layout.alpha) png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const bool sixteen = png_get_bit_depth(png, info) == 16;
    const std::size_t rowBytes = (sixteen ? 8 : 4) * std::size_t(width);
    if (png_get_rowbytes(png, info) != rowBytes) png_error(png, "unexpected row size");
    b.samples.resize(3 * std::size_t(width));
    b.cover.resize(width);
    if ((b.refused = rows.begin(static_cast<int>(width), static_cast<int>(height), b.layout))) return std::nullopt;
    if (passes > 1) {
        b.image.resize(rowBytes * height);
        b.pointers.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) b.pointers[y] = &b.image[rowBytes * y];
        png_read_image(png, b.pointers.data());
        for (png_uint_32 y = 0; y < height; ++y) passColourRow(b.pointers[y], width, sixteen, b, rows);
        return std::nullopt;
    }
    b.image.resize(rowBytes);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, b.image.data(), nullptr);
        passColourRow(b.image.data(), width, sixteen, b, rows);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> decodePngColour(std::string_view bytes, std::int64_t maxPixels, ColourRows& rows) {
    Reader reader;
    reader.buffer.assign(bytes.data(), bytes.size());
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, onError, onWarning);
    if (png == nullptr) return std::string("cannot start the PNG decoder");
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::string("cannot start the PNG decoder");
    }
    ColourBuffers buffers;
    auto why = decodeColour(reader, png, info, maxPixels, buffers, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    if (buffers.refused) return buffers.refused;
    return why;
}

bool pngDecodesByRows(std::string_view start) {
    // The header chunk comes first: bit depth at byte 24, interlace at 28.
    return start.size() > 28 && start.substr(12, 4) == "IHDR" && static_cast<unsigned char>(start[24]) <= 8 &&
           start[28] == 0;
}

std::optional<std::string> decodePng(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows) {
    if (!pngDecodesByRows(bytes)) return decodeWhole(bytes, maxPixels, rows);
    return decodePngRows(std::string(bytes), MoreBytes(), maxPixels, rows);
}

std::optional<std::string> decodePngRows(std::string start, const MoreBytes& more, std::int64_t maxPixels,
                                         LumaRows& rows) {
    Reader reader;
    reader.buffer = std::move(start);
    if (more) reader.more = &more;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, onError, onWarning);
    if (png == nullptr) return std::string("cannot start the PNG decoder");
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::string("cannot start the PNG decoder");
    }
    std::vector<png_byte> row;
    std::vector<double> levels;
    auto why = decodeRows(reader, png, info, maxPixels, row, levels, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return why;
}

}  // namespace nebrix
