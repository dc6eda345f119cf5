// The decoders take their pixel limit from the caller, each before it takes
// pixel memory.
#include "nebrix/io/picture_decoder.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <random>

#include "test_files.hpp"

namespace nebrix {
namespace {

// Hands bytes in memory to decodePicture and checks its pixel limit, its refusals and its grey
// levels. For the levels, writePng makes a PNG of random content, simplifiedReader decodes it with
// libpng's simplified API, and the decoder must give the same doubles. One random generator runs
// through all those files, so the order of the kinds settles what each file holds.
TEST(PictureDecoder, EveryFormatKeepsTheLimitItIsGiven) {
    const std::vector<std::uint8_t> grey(16, 100);
    const struct {
        const char* name;
        PictureFormat format;
        std::string bytes;
    } cases[] = {
        {"PNG", PictureFormat::Png, test::pngBytes(4, 4, 1, grey)},
        {"JPEG", PictureFormat::Jpeg, test::jpegBytes(4, 4, grey)},
        {"PGM", PictureFormat::Pnm, "P5 4 4 255\n" + std::string(grey.begin(), grey.end())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LumaPicture picture;
        // The picture has 4 x 4 = 16 pixels: a limit of 15 is one too few, and 16 further down
        // just fits, so the limit itself is allowed.
        const auto refused = decodePicture(c.bytes, c.format, picture, nullptr, 15);
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->find("at most 15 pixels"), std::string::npos) << *refused;
        EXPECT_TRUE(picture.values.empty());
        ASSERT_FALSE(decodePicture(c.bytes, c.format, picture, nullptr, 16));
        EXPECT_EQ(picture.values.size(), 16u);
        // A limit above the documented one is held to it.
        ASSERT_FALSE(decodePicture(c.bytes, c.format, picture, nullptr, kMaxPicturePixels * 2));
    }
}

// The format is the caller's word, and bytes that do not bear it out must give a reason. Raw is
// refused too, so raw levels have to be handled before this call.
TEST(PictureDecoder, AFormatTheBytesDoNotHoldIsRefused) {
    LumaPicture picture;
    EXPECT_TRUE(decodePicture("not a picture", PictureFormat::Pnm, picture));
    EXPECT_TRUE(decodePicture("not a picture", PictureFormat::Png, picture));
    EXPECT_TRUE(decodePicture("not a picture", PictureFormat::Raw, picture));
}

// A PNG written by libpng itself, of any colour type, depth, transparency,
// gamma and interlacing.
struct PngKind {
    int colourType;
    // Bits per sample, or per index for a palette.
    int depth;
    bool transparency = false;  // a tRNS chunk
    int gamma = 0;              // a gAMA chunk, in 1/100000 (0: none)
    bool srgb = false;          // an sRGB chunk
    bool interlaced = false;
};

// Writes one PNG of the given kind to a string, drawing palette, alphas and pixels from the
// caller's generator. Adding or moving a draw changes this file and the ones written after it.
std::string writePng(const PngKind& kind, int width, int height, std::mt19937& random) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), size);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), kind.depth, kind.colourType,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::uniform_int_distribution<int> byte(0, 255);
    const int levels = 1 << kind.depth;
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
        // A full palette of 2^depth colours, so that no random index can point past its end.
        std::vector<png_color> palette(static_cast<std::size_t>(levels));
        for (auto& c : palette) c = {png_byte(byte(random)), png_byte(byte(random)), png_byte(byte(random))};
        png_set_PLTE(png, info, palette.data(), levels);
        if (kind.transparency) {
            // Covers a little over half the palette, such as 129 of 256 entries at depth 8. PNG
            // takes the entries without an alpha as opaque, so both sorts occur from depth 2 up.
            std::vector<png_byte> alphas(static_cast<std::size_t>(levels / 2 + 1));
            for (auto& a : alphas) a = png_byte(byte(random));
            png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
        }
    } else if (kind.transparency) {
        png_color_16 key{};
        // Comes to 1 at all depths, since even one bit has two levels. libpng uses the grey key or
        // the three colour keys according to the colour type.
        key.gray = png_uint_16(1 % levels);
        key.red = 1, key.green = 2, key.blue = 3;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (kind.gamma) png_set_gAMA_fixed(png, info, kind.gamma);
    if (kind.srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    // Writes the chunks set so far, so palette, transparency and gamma must be set before it.
    png_write_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(height), std::vector<png_byte>(rowBytes));
    // Fills packed bytes, not pixels: below depth 8 one byte holds several. A first draw under 20,
    // about one in thirteen, puts a fixed byte, which at depth 8 is the grey key 1; otherwise a
    // second draw gives the value.
    for (auto& row : rows)
        for (auto& b : row) b = png_byte(byte(random) < 20 ? (kind.depth == 8 ? 1 : 0) : byte(random));  // some keyed pixels
    // The pointers lead into the rows, which must not be resized until the image is written.
    // png_write_image makes the Adam7 passes itself from these full rows.
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// What the simplified reader makes of bytes: its 8-bit RGBA turned to grey.
std::vector<double> simplifiedReader(const std::string& bytes) {
    png_image image{};
    // libpng wants the version set and the rest zeroed before the read begins. Either failure
    // below returns an empty list, which the caller's check of the size catches.
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return {};
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it: 13 x 7 pixels take 364 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
    std::vector<double> grey;
    for (std::size_t k = 0; k < pixels.size(); k += 4) {
        const double luma = 0.299 * pixels[k] + 0.587 * pixels[k + 1] + 0.114 * pixels[k + 2];
        // Lays the pixel over black: luma 200 with alpha 128 gives about 100.4. Opaque pixels skip
        // the sum because luma * 255 / 255 may differ from luma in its last bit, and the
        // comparison is exact.
        grey.push_back(pixels[k + 3] == 255 ? luma : luma * pixels[k + 3] / 255.0);
    }
    return grey;
}

// PNGs are decoded a row at a time with the simplified reader's steps; every
// kind of PNG must give exactly its grey levels.
TEST(PictureDecoder, PngRowsAreTheSimplifiedReadersToTheBit) {
    std::mt19937 random(7);
    std::vector<PngKind> kinds;
    for (int depth : {1, 2, 4, 8, 16}) kinds.push_back({PNG_COLOR_TYPE_GRAY, depth});
    for (int depth : {1, 2, 4, 8}) kinds.push_back({PNG_COLOR_TYPE_PALETTE, depth});
    for (int depth : {8, 16}) {
        kinds.push_back({PNG_COLOR_TYPE_RGB, depth});
        kinds.push_back({PNG_COLOR_TYPE_GRAY_ALPHA, depth});
        kinds.push_back({PNG_COLOR_TYPE_RGB_ALPHA, depth});
    }
    // Taken before the loop, which appends to the same list and would otherwise go on to vary its
    // own variants without end. The 15 plain kinds grow to 116.
    const std::size_t plain = kinds.size();
    for (std::size_t k = 0; k < plain; ++k) {
        // A copy, not a reference, because push_back may move the list's storage.
        PngKind kind = kinds[k];
        // PNG does not allow a tRNS chunk alongside an alpha channel. The flag is cleared again so
        // that the gamma variants differ from the plain kind in gamma alone.
        if ((kind.colourType & PNG_COLOR_MASK_ALPHA) == 0) {
            kind.transparency = true;
            kinds.push_back(kind);
            kind.transparency = false;
        }
        // In the unit of the gAMA chunk: 45455 is 0.45455, about 1/2.2, and 100000 is linear.
        for (int gamma : {45455, 100000, 50000, 220000}) {
            kind.gamma = gamma;
            kinds.push_back(kind);
        }
        kind.gamma = 45455;
        kind.srgb = true;
        kinds.push_back(kind);
        // Starts again from the plain kind, so the interlaced variant carries no gamma or sRGB
        // chunk.
        kind = kinds[k];
        kind.interlaced = true;
        kinds.push_back(kind);
    }
    for (const auto& kind : kinds) {
        SCOPED_TRACE("colour type " + std::to_string(kind.colourType) + ", depth " + std::to_string(kind.depth) +
                     (kind.transparency ? ", tRNS" : "") + ", gamma " + std::to_string(kind.gamma) +
                     (kind.srgb ? ", sRGB" : "") + (kind.interlaced ? ", interlaced" : ""));
        const std::string bytes = writePng(kind, 13, 7, random);
        const std::vector<double> expected = simplifiedReader(bytes);
        ASSERT_EQ(expected.size(), 13u * 7u);
        LumaPicture picture;
        ASSERT_FALSE(decodePicture(bytes, PictureFormat::Png, picture));
        EXPECT_EQ(picture.width, 13);
        EXPECT_EQ(picture.height, 7);
        // Equal to the last bit, so the weights and the order of the arithmetic in
        // simplifiedReader have to stay in step with the decoder's.
        EXPECT_TRUE(picture.values == expected);
    }
}

}  // namespace
}  // namespace nebrix
