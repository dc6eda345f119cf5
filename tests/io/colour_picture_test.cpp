// Pictures read in colour for the solver: linear colour by format, depth and
// profile, coverage that matches the grey reading, and edges that keep their
// colour.
#include "nebrix/io/colour_picture.hpp"
#include "nebrix/io/picture_import.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>
#include <turbojpeg.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <thread>

#include "matte_files.hpp"

namespace nebrix {
namespace {

using test::TempDir;
using Samples = std::vector<std::uint16_t>;

// The sRGB transfer curve from a sample in 0 to 1 to linear light. Small values take the straight
// part: 10 of 255 is 0.0392, below 0.04045, and gives 0.0392 / 12.92 = 0.0030.
double srgb(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// A PNG written sample by sample through libpng, of any colour type and bit
// depth, with a palette, tRNS and iCCP where given.
struct PngRecipe {
    // Takes what each picture needs; palette, alphas, profile and interlacing are set afterwards
    // on the few recipes that use them.
    PngRecipe(int w, int h, int type, int bits, Samples values)
        : width(w), height(h), colourType(type), depth(bits), samples(std::move(values)) {}
    int width, height, colourType, depth;
    Samples samples;  // per pixel, as the colour type has them (palette: the index)
    // Left empty, this and the two fields below write no chunk. alphas[k] belongs to palette[k].
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;  // tRNS of a palette
    std::string profile;
    bool interlaced = false;
};

// Encodes in memory. The header and the optional chunks have to be set before png_write_info
// writes them, and the rows can only follow after that.
std::string pngOf(const PngRecipe& s) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng hands the encoded bytes over piece by piece; the pointer to `out` travels as its io
    // pointer and comes back in the callback.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.alphas.empty()) png_set_tRNS(png, info, s.alphas.data(), static_cast<int>(s.alphas.size()), nullptr);
    if (!s.profile.empty())
        png_set_iCCP(png, info, "test", 0, reinterpret_cast<png_const_bytep>(s.profile.data()),
                     static_cast<png_uint_32>(s.profile.size()));
    png_write_info(png, info);
    // Gives 7 passes for an Adam7 picture and 1 for others, and has to be asked before the first
    // row is written.
    const int passes = png_set_interlace_handling(png);
    // Taken from the number of samples rather than from width and channels, so that a sample can
    // stand for a packed byte: two 4-bit pixels are one sample 0x8f. The samples must divide
    // evenly among the rows.
    const std::size_t perRow = s.samples.size() / s.height;
    std::vector<std::vector<png_byte>> rows(s.height);
    for (int y = 0; y < s.height; ++y)
        for (std::size_t k = 0; k < perRow; ++k) {
            const std::uint16_t v = s.samples[y * perRow + k];
            // PNG stores 16-bit samples with the high byte first: 32768 becomes 0x80, 0x00. At
            // smaller depths one byte goes out as it is.
            if (s.depth == 16) rows[y].push_back(static_cast<png_byte>(v >> 8));
            rows[y].push_back(static_cast<png_byte>(v));
        }
    // Each pass is given every full row; libpng picks the pixels that belong to the pass.
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < s.height; ++y) png_write_row(png, rows[y].data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A TIFF in strips of interleaved samples: grey, RGB or CMYK (photometric),
// the last sample alpha when `alpha`, with an ICC tag where given.
std::string tiffOf(const std::string& path, int width, int height, std::uint16_t photometric, int channels, int bits,
                   const Samples& samples, bool alpha = false, const std::string& profile = "") {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    // TIFFSetField is variadic, so nothing converts its arguments: each cast must give the very
    // type that libtiff reads for the tag.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(channels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bits));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Two rows to a strip, so that a taller picture spans several: the 5 rows of the coverage test
    // make strips of 2, 2 and 1.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(2));
    // The alpha is already counted in `channels`; this tag says that the one extra sample is alpha
    // and that the colour is not multiplied by it.
    if (alpha) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), extra);
    }
    if (!profile.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(profile.size()), profile.data());
    const std::size_t perRow = std::size_t(width) * channels;
    std::vector<std::uint8_t> row(perRow * (bits / 8));
    for (int y = 0; y < height; ++y) {
        for (std::size_t k = 0; k < perRow; ++k) {
            const std::uint16_t v = samples[y * perRow + k];
            // 16-bit samples are copied in the machine's own byte order, which is what libtiff
            // expects in a scanline and writes by default.
            if (bits == 8) row[k] = static_cast<std::uint8_t>(v);
            else std::memcpy(&row[2 * k], &v, 2);
        }
        TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
    }
    // Closing writes the directory, so the file can be read back only after this.
    TIFFClose(t);
    return test::readFile(path);
}

// A JPEG of one colour at the best quality, RGB or CMYK.
std::string jpegOf(int width, int height, const std::vector<std::uint8_t>& pixel, bool cmyk = false) {
    std::vector<std::uint8_t> pixels;
    // `pixel` must have 3 bytes for RGB and 4 for CMYK, since the encoder steps through the buffer
    // by the pixel format.
    for (int k = 0; k < width * height; ++k) pixels.insert(pixels.end(), pixel.begin(), pixel.end());
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The null pointer makes TurboJPEG allocate the output, hence tjFree below, after the copy.
    // The 0 after the width means rows without padding. Full chroma sampling and quality 100 keep
    // the loss small enough for the tolerances of the tests.
    tjCompress2(handle, pixels.data(), width, 0, height, cmyk ? TJPF_CMYK : TJPF_RGB, &jpeg, &size, TJSAMP_444, 100, 0);
    std::string out(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

// The profile in an APP2 marker right after the start of the image.
std::string withJpegProfile(std::string jpeg, const std::string& profile) {
    std::string marker = std::string("\xff\xe2", 2);
    // The length counts its own 2 bytes, the 14 bytes of name and chunk numbers, and the profile,
    // but not the marker. It is stored high byte first: a profile of 500 bytes gives 516, written
    // 0x02 0x04. It has to fit 16 bits, so a profile may have at most 65519 bytes.
    const std::size_t length = 2 + 14 + profile.size();
    marker += static_cast<char>(length >> 8);
    marker += static_cast<char>(length & 0xff);
    // The explicit 14 keeps the zero byte that ends the name; the two ones after it say chunk 1 of
    // 1.
    marker += std::string("ICC_PROFILE\0\x01\x01", 14) + profile;
    // Position 2 is just behind the two bytes of the start marker.
    return jpeg.insert(2, marker);
}

// An RGB profile of the given primaries, D65 white and a pure 2.2 gamma,
// as LittleCMS writes it.
std::string rgbProfile(const cmsCIExyYTRIPLE& primaries) {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    // The three channels share one curve, which is why it is freed once.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only asks for the size; the second fills the string.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(gamma);
    return bytes;
}

// Takes the recipe by value, so the caller's own stays as it was.
std::string interlaced(PngRecipe recipe) {
    recipe.interlaced = true;
    return pngOf(recipe);
}

// Writes the bytes to a file and reads it on a grid of N by N cells. A refusal fails the running
// test unless the caller passes `error`, and gives back an empty image either way; callers
// therefore assert the sizes before they index.
ColourImage loadColour(const std::string& bytes, std::int32_t N, std::string* error = nullptr,
                       std::string* description = nullptr) {
    TempDir dir;
    // The name has no extension, so the format has to be told from the bytes.
    test::writeFile(dir / "picture", bytes);
    ColourImage image;
    std::string d;
    if (auto why = loadSolverColourImage("target", dir / "picture", N, image, d)) {
        if (error) *error = *why;
        else ADD_FAILURE() << *why;
        return {};
    }
    // Filled on success only.
    if (description) *description = d;
    return image;
}

struct ColourCase {
    const char* name;
    // Called with the path of a file that it may write, as the TIFF and OpenEXR writers need one;
    // the PNG, JPEG and PPM cases ignore it.
    std::function<std::string(const std::string& folder)> file;
    double red, green, blue;  // the one cell's linear colour at N = 1
    // In levels from 0 to 255. A negative value leaves the coverage unchecked here.
    double coverage;
    // For the three colours only.
    double tolerance;
    // Makes GoogleTest print the case's name instead of the raw bytes of the struct.
    friend void PrintTo(const ColourCase& c, std::ostream* out) { *out << c.name; }
};

class KnownColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(KnownColours, BecomeLinearLight) {
    const ColourCase& c = GetParam();
    TempDir dir;
    const ColourImage image = loadColour(c.file(dir / "file"), 1);
    ASSERT_EQ(image.coverage.size(), 1u);
    ASSERT_EQ(image.red.size(), 1u);
    // The expected levels are not rounded, so half a level either way passes: the first RGB case
    // expects 76.245 + 75.136 = 151.381.
    if (c.coverage >= 0) {
        EXPECT_NEAR(image.coverage[0], c.coverage, 0.5);
    }
    EXPECT_NEAR(image.red[0], c.red, c.tolerance);
    EXPECT_NEAR(image.green[0], c.green, c.tolerance);
    EXPECT_NEAR(image.blue[0], c.blue, c.tolerance);
}

// Levels chosen so that each channel tells a mistake in scale or transfer:
// 128 of 255 and 0x8000 of 65535 are sRGB's 0.2159 and 0.2158 in linear light.
const double kHalf8 = srgb(128 / 255.0), kHalf16 = srgb(32768 / 65535.0), kQuarter8 = srgb(64 / 255.0);

// Each case gives red, green, blue, coverage and tolerance in this order; the JPEG's tolerance is
// wide because it is lossy. In the 4-bit case the levels 8 and 15 of 15 become 136 and 255, and as
// there is no alpha, each pixel's colour counts by its level: (136 * 0.246 + 255) / 391 = 0.738,
// where a plain mean would give 0.623. A min-is-white sample of 127 stands for 255 - 127 = 128.
// The lambda at the end makes the names part of the test names, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Formats, KnownColours,
    ::testing::Values(
        ColourCase{"Png8Rgb", [](auto&) { return pngOf(PngRecipe{1, 1, PNG_COLOR_TYPE_RGB, 8, {255, 128, 0}}); },
                   1.0, kHalf8, 0.0, 0.299 * 255 + 0.587 * 128, 1e-9},
        ColourCase{"Png16Rgb", [](auto&) { return pngOf(PngRecipe{1, 1, PNG_COLOR_TYPE_RGB, 16, {65535, 32768, 0}}); },
                   1.0, kHalf16, 0.0, -1, 1e-6},
        ColourCase{"Png8RgbInterlaced",
                   [](auto&) { return interlaced(PngRecipe{1, 1, PNG_COLOR_TYPE_RGB, 8, {255, 128, 0}}); },
                   1.0, kHalf8, 0.0, 0.299 * 255 + 0.587 * 128, 1e-9},
        ColourCase{"Png8Grey", [](auto&) { return pngOf(PngRecipe{1, 1, PNG_COLOR_TYPE_GRAY, 8, {128}}); },
                   kHalf8, kHalf8, kHalf8, 128, 1e-9},
        ColourCase{"Png16Grey", [](auto&) { return pngOf(PngRecipe{1, 1, PNG_COLOR_TYPE_GRAY, 16, {32768}}); },
                   kHalf16, kHalf16, kHalf16, -1, 1e-6},
        ColourCase{"Png4BitGreyIsScaledToFull", [](auto&) { return pngOf(PngRecipe{2, 1, PNG_COLOR_TYPE_GRAY, 4, {0x8f}}); },
                   // one byte holds both pixels: 8 of 15 and 15 of 15, averaged by their cover
                   (136 * srgb(136 / 255.0) + 255 * 1.0) / (136 + 255),
                   (136 * srgb(136 / 255.0) + 255 * 1.0) / (136 + 255),
                   (136 * srgb(136 / 255.0) + 255 * 1.0) / (136 + 255), -1, 1e-7},
        ColourCase{"Png8GreyAlpha",
                   [](auto&) { return pngOf(PngRecipe{1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {64, 51}}); },
                   kQuarter8, kQuarter8, kQuarter8, 51, 1e-9},
        ColourCase{"Png16RgbaStraightColourUnderLowAlpha",
                   [](auto&) { return pngOf(PngRecipe{1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {0, 65535, 32768, 257}}); },
                   0.0, 1.0, kHalf16, 1, 1e-6},
        ColourCase{"PngPaletteWithTrns",
                   [](auto&) {
                       // The single pixel is index 1, so the second colour and the second alpha
                       // apply: 102 is the coverage. Entry 0 is opaque black, which would show if
                       // the index were lost.
                       PngRecipe s{1, 1, PNG_COLOR_TYPE_PALETTE, 8, {1}};
                       s.palette = {{0, 0, 0}, {64, 255, 128}};
                       s.alphas = {255, 102};
                       return pngOf(s);
                   },
                   kQuarter8, 1.0, kHalf8, 102, 1e-9},
        ColourCase{"Jpeg", [](auto&) { return jpegOf(8, 8, {255, 128, 0}); }, 1.0, kHalf8, 0.0, -1, 0.02},
        ColourCase{"Tiff8Rgb",
                   [](const std::string& f) { return tiffOf(f, 1, 1, PHOTOMETRIC_RGB, 3, 8, {255, 128, 0}); },
                   1.0, kHalf8, 0.0, 0.299 * 255 + 0.587 * 128, 1e-9},
        ColourCase{"Tiff16RgbaUnassociated",
                   [](const std::string& f) {
                       // An alpha of 32768 in 65535 is 127.5 of 255.
                       return tiffOf(f, 1, 1, PHOTOMETRIC_RGB, 4, 16, {65535, 32768, 0, 32768}, true);
                   },
                   1.0, kHalf16, 0.0, 127.5, 1e-6},
        ColourCase{"Tiff16Grey",
                   [](const std::string& f) { return tiffOf(f, 1, 1, PHOTOMETRIC_MINISBLACK, 1, 16, {32768}); },
                   kHalf16, kHalf16, kHalf16, -1, 1e-6},
        ColourCase{"TiffMinIsWhite",
                   [](const std::string& f) { return tiffOf(f, 1, 1, PHOTOMETRIC_MINISWHITE, 1, 8, {127}); },
                   kHalf8, kHalf8, kHalf8, 128, 1e-9},
        ColourCase{"ExrIsLinearAlready",
                   [](const std::string& f) {
                       // Green is above 1 and must come through without being clipped, and without
                       // the sRGB curve.
                       return test::exrBytes(f, 1, 1, {{"R", {0.25f}}, {"G", {2.5f}}, {"B", {0.0f}}, {"A", {0.5f}}});
                   },
                   0.25, 2.5, 0.0, 127.5, 1e-7},
        ColourCase{"ExrYIsGrey",
                   [](const std::string& f) { return test::exrBytes(f, 1, 1, {{"Y", {0.5f}}}); },
                   0.5, 0.5, 0.5, 127.5, 1e-7},
        ColourCase{"PpmOfMaximum15",
                   [](auto&) { return std::string("P6 1 1 15\n\x0f\x08\x00", 13); },
                   1.0, srgb(8 / 15.0), 0.0, -1, 1e-4}),
    [](const auto& info) { return std::string(info.param.name); });

// Coverage -1 above: not checked there but against the grey reading instead, here, for
// every format: a picture without alpha covers each cell with the very level
// loadSolverImage gives, also when resampled to a size of its own.
TEST(Coverage, WithoutAlphaIsTheGreyReadingsLevelBitForBit) {
    TempDir dir;
    // Not square, so that mixing up rows and columns changes the result.
    const int W = 7, H = 5;
    Samples rgb8, rgb16, grey8;
    std::vector<float> r, g, b;
    for (int k = 0; k < W * H; ++k) {
        const int v[3] = {(k * 37) % 256, (k * 91 + 40) % 256, (k * 53 + 7) % 256};
        // Times 257 stretches 8 bits to 16, 255 to 65535, but with two equal bytes. Adding k makes
        // the low byte differ, so that dropping it would matter.
        for (int c : v) rgb8.push_back(std::uint16_t(c)), rgb16.push_back(std::uint16_t(c * 257 + k));
        grey8.push_back(std::uint16_t(v[1]));
        // Different divisors take red and blue above 1, which integer formats cannot hold: a blue
        // of 255 becomes 2.55.
        r.push_back(v[0] / 200.0f), g.push_back(v[1] / 300.0f), b.push_back(v[2] / 100.0f);
    }
    std::vector<std::uint8_t> rgbBytes(rgb8.begin(), rgb8.end());
    // The size in this header is written out and must follow W and H.
    std::string ppm = "P6 7 5 255\n";
    for (auto v : rgb8) ppm += static_cast<char>(v);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"PNG 8-bit RGB", pngOf(PngRecipe{W, H, PNG_COLOR_TYPE_RGB, 8, rgb8})},
        {"PNG 16-bit RGB", pngOf(PngRecipe{W, H, PNG_COLOR_TYPE_RGB, 16, rgb16})},
        {"PNG grey", pngOf(PngRecipe{W, H, PNG_COLOR_TYPE_GRAY, 8, grey8})},
        {"PNG 8-bit RGB interlaced", interlaced(PngRecipe{W, H, PNG_COLOR_TYPE_RGB, 8, rgb8})},
        {"PNG 16-bit RGB interlaced", interlaced(PngRecipe{W, H, PNG_COLOR_TYPE_RGB, 16, rgb16})},
        {"JPEG", test::jpegBytes(W, H, std::vector<std::uint8_t>(grey8.begin(), grey8.end()))},
        {"TIFF 16-bit RGB", tiffOf(dir / "a.tif", W, H, PHOTOMETRIC_RGB, 3, 16, rgb16)},
        {"TIFF 8-bit grey", tiffOf(dir / "b.tif", W, H, PHOTOMETRIC_MINISBLACK, 1, 8, grey8)},
        {"OpenEXR RGB", test::exrBytes(dir / "c.exr", W, H, {{"R", r}, {"G", g}, {"B", b}})},
        {"PPM", ppm},
    };
    for (const auto& c : cases)
        for (std::int32_t N : {W, 3, 11}) {
            // The three sizes keep the picture's 7 columns, shrink them to 3 and enlarge them to
            // 11.
            SCOPED_TRACE(std::string(c.name) + " at N = " + std::to_string(N));
            test::writeFile(dir / "p", c.bytes);
            RawImage grey;
            std::string description;
            // The grey reading is the reference, made from the same bytes at the same N as the
            // colour reading.
            ASSERT_EQ(loadSolverImage("target", dir / "p", N, grey, description), std::nullopt);
            const ColourImage colour = loadColour(c.bytes, N);
            ASSERT_EQ(colour.coverage.size(), grey.size());
            // Exact equality on purpose, without a tolerance: the coverage must not drift from the
            // grey reading even in the last bit. The assertion stops at the first cell that
            // differs.
            for (std::size_t k = 0; k < grey.size(); ++k) ASSERT_EQ(colour.coverage[k], grey[k]) << "cell " << k;
            ASSERT_EQ(colour.red.size(), grey.size());
            for (std::size_t k = 0; k < grey.size(); ++k)
                if (grey[k] == 0.0) {
                    // A cell that holds nothing has no colour either, so all three channels are
                    // zero.
                    EXPECT_EQ(colour.red[k] + colour.green[k] + colour.blue[k], 0.0) << "cell " << k;
                }
        }
}

// A red shape on a transparent ground whose hidden colour is green: cells
// the edge crosses hold less smoke, never a darker or greener red, whatever
// the grid. Half-transparent pixels weigh half.
TEST(Coverage, AlphaEdgesKeepTheirColour) {
    const int W = 5;
    Samples rgba;
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < W; ++x) {
            // Each row has the alphas 255, 255, 128, 0, 0. Their mean is 638 / 5 = 127.6, which
            // the last check of this test rounds to 128.
            const std::uint16_t alpha = x < 2 ? 255 : x == 2 ? 128 : 0;
            // Green is stored only where alpha is 0. Any green in the result has therefore leaked
            // out of pixels that must not count.
            const std::uint16_t pixel[4] = {std::uint16_t(alpha ? 255 : 0), std::uint16_t(alpha ? 0 : 255), 0, alpha};
            rgba.insert(rgba.end(), pixel, pixel + 4);
        }
    const std::string png = pngOf(PngRecipe{W, W, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba});
    for (std::int32_t N : {1, 2, 3, 4, 7}) {
        SCOPED_TRACE("N = " + std::to_string(N));
        const ColourImage image = loadColour(png, N);
        ASSERT_EQ(image.coverage.size(), std::size_t(N) * N);
        bool partial = false;
        for (std::size_t k = 0; k < image.coverage.size(); ++k) {
            // Remembers whether any cell was partly covered; without one the colour checks would
            // never have met an edge.
            partial |= image.coverage[k] > 0 && image.coverage[k] < 255;
            // Empty cells must be zero in all channels and not show the hidden green.
            if (image.coverage[k] == 0) {
                EXPECT_EQ(image.red[k] + image.green[k] + image.blue[k], 0.0);
                continue;
            }
            // Full red also where the coverage is partial: a colour still multiplied by its alpha,
            // or averaged with the transparent ground, would fall below 1.
            EXPECT_NEAR(image.red[k], 1.0, 1e-12) << "cell " << k;
            EXPECT_EQ(image.green[k], 0.0) << "cell " << k;
            EXPECT_EQ(image.blue[k], 0.0) << "cell " << k;
        }
        if (N != 1) {
            EXPECT_TRUE(partial) << "the edge should cross some cell";
        }
    }
    // The coverage is the alpha resampled: at N = 1, the mean alpha.
    EXPECT_EQ(loadColour(png, 1).coverage[0], std::floor((2 * 255 + 128) / 5.0 + 0.5));
}

// A picture tagged with a wide-gamut profile: its samples are that
// profile's colours, converted to linear sRGB. Expected by the published
// matrices from each space's linear RGB to sRGB's (both D65).
TEST(Profiles, EmbeddedProfilesAreHonouredInEveryFormat) {
    const cmsCIExyYTRIPLE displayP3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsCIExyYTRIPLE adobeRgb{{0.640, 0.330, 1.0}, {0.210, 0.710, 1.0}, {0.150, 0.060, 1.0}};
    // Each row sums to about 1, so white stays white. The entries are rounded to four places,
    // which the tolerance of 2e-3 allows for.
    const double p3ToSrgb[3][3] = {{1.2249, -0.2247, 0.0}, {-0.0420, 1.0419, 0.0}, {-0.0197, -0.0786, 1.0979}};
    const double adobeToSrgb[3][3] = {{1.3982, -0.3982, 0.0}, {0.0, 1.0, 0.0}, {0.0, -0.0429, 1.0429}};
    const std::uint16_t pixel[3] = {200, 150, 120};
    TempDir dir;
    // Pairs of pointers, so that one loop serves both spaces and their matrices.
    for (const auto& space : {std::make_pair(&displayP3, &p3ToSrgb), std::make_pair(&adobeRgb, &adobeToSrgb)}) {
        const std::string profile = rgbProfile(*space.first);
        // The samples are undone with the profile's gamma of 2.2, not with the sRGB curve, and
        // then go through the matrix. For Display P3, 200 and 150 become 0.586 and 0.311, and red
        // is 1.2249 * 0.586 - 0.2247 * 0.311 = 0.648. Read as sRGB the same 200 would give 0.578,
        // far enough away for the check below to tell the two apart.
        double expected[3];
        for (int i = 0; i < 3; ++i) {
            expected[i] = 0.0;
            for (int j = 0; j < 3; ++j) expected[i] += (*space.second)[i][j] * std::pow(pixel[j] / 255.0, 2.2);
        }
        PngRecipe png{1, 1, PNG_COLOR_TYPE_RGB, 8, {pixel[0], pixel[1], pixel[2]}};
        png.profile = profile;
        const struct {
            const char* name;
            std::string bytes;
            // Wider for the JPEG, whose samples are no longer exactly those put in.
            double tolerance;
        } cases[] = {
            {"PNG iCCP", pngOf(png), 2e-3},
            {"TIFF ICC tag", tiffOf(dir / "t.tif", 1, 1, PHOTOMETRIC_RGB, 3, 8, {pixel[0], pixel[1], pixel[2]}, false, profile), 2e-3},
            {"JPEG APP2", withJpegProfile(jpegOf(8, 8, {200, 150, 120}), profile), 1.5e-2},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::string description;
            const ColourImage image = loadColour(c.bytes, 1, nullptr, &description);
            ASSERT_EQ(image.red.size(), 1u);
            EXPECT_NEAR(image.red[0], expected[0], c.tolerance);
            EXPECT_NEAR(image.green[0], expected[1], c.tolerance);
            EXPECT_NEAR(image.blue[0], expected[2], c.tolerance);
            // Without the profile the same samples would read as sRGB.
            EXPECT_GT(std::abs(image.red[0] - srgb(200 / 255.0)), 0.01);
            // The description tells the user that a profile was applied.
            EXPECT_NE(description.find("ICC profile"), std::string::npos) << description;
        }
    }
}

// A CMYK output profile made by hand: a lookup table of two points a side
// from ink to Lab, paper white at no ink, black at full K, cyan ink a clear
// blue-green. Between the corners LittleCMS interpolates.
std::string cmykProfile() {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    // A version 4 profile, to match cmsFloat2LabEncoded below, which encodes Lab the version 4
    // way.
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    // Two points for each of four inks make 16 nodes, each with three Lab values.
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr);
    // LittleCMS calls the function once for each node, with the inks from 0 to 65535; a result of
    // zero would stop the sampling.
    cmsStageSampleCLut16bit(
        table,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) -> cmsInt32Number {
            const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
            // No ink gives L 100 with a and b at 0, which is white. Full K alone gives L 0, black.
            // Full cyan gives 100 * 0.7 = 70 with a and b at -40.
            cmsCIELab lab{100.0 * (1.0 - k) * (1.0 - 0.3 * std::max({c, m, y})), -40.0 * c + 50.0 * m,
                          -40.0 * c + 60.0 * y};
            cmsFloat2LabEncoded(out, &lab);
            return 1;
        },
        nullptr, 0);
    // The table between curves that change nothing: the form an AToB0 tag
    // is written in.
    cmsPipelineInsertStage(lut, cmsAT_BEGIN, table);
    // Four curves go in front for the inks and three behind for Lab; null curves stand for the
    // identity. The order of these calls sets the order of the stages.
    cmsPipelineInsertStage(lut, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, lut);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    // The tag keeps its own copy, so the pipeline can go; it takes the stages put into it along,
    // and they must not be freed one by one.
    cmsPipelineFree(lut);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// CMYK with its profile is converted by it: no ink is the paper's white,
// full K black, cyan ink blue-green. A JPEG marked by Adobe stores its ink
// inverted, as Photoshop writes it.
TEST(Profiles, CmykIsConvertedByItsProfile) {
    TempDir dir;
    const std::string profile = cmykProfile();
    const struct {
        const char* name;
        std::vector<std::uint8_t> ink;  // C, M, Y, K as stored
        double red, green, blue;        // -1: only the order below is checked
    } inks[] = {
        {"paper", {0, 0, 0, 0}, 1.0, 1.0, 1.0},
        {"black", {0, 0, 0, 255}, 0.0, 0.0, 0.0},
        {"cyan", {255, 0, 0, 0}, -1, -1, -1},
    };
    for (const auto& ink : inks) {
        // Used for the JPEG only: cyan {255, 0, 0, 0} goes in as {0, 255, 255, 255}. The TIFF
        // takes the ink as it is.
        const std::vector<std::uint8_t> inverted = {std::uint8_t(255 - ink.ink[0]), std::uint8_t(255 - ink.ink[1]),
                                                    std::uint8_t(255 - ink.ink[2]), std::uint8_t(255 - ink.ink[3])};
        // The TIFF has 2 by 2 pixels, so the same ink is listed four times.
        const struct {
            const char* name;
            std::string bytes;
            double tolerance;
        } files[] = {
            {"TIFF", tiffOf(dir / "c.tif", 2, 2, PHOTOMETRIC_SEPARATED, 4, 8,
                            Samples{ink.ink[0], ink.ink[1], ink.ink[2], ink.ink[3], ink.ink[0], ink.ink[1], ink.ink[2],
                                    ink.ink[3], ink.ink[0], ink.ink[1], ink.ink[2], ink.ink[3], ink.ink[0], ink.ink[1],
                                    ink.ink[2], ink.ink[3]},
                            false, profile),
             0.01},
            {"JPEG", withJpegProfile(jpegOf(8, 8, inverted, true), profile), 0.03},
        };
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(f.name) + ", " + ink.name);
            std::string description;
            const ColourImage image = loadColour(f.bytes, 1, nullptr, &description);
            ASSERT_EQ(image.red.size(), 1u);
            // Cyan has no simple expected value, as it depends on the table and on the conversion.
            // It is enough that red is clearly lower than green and blue.
            if (ink.red >= 0) {
                EXPECT_NEAR(image.red[0], ink.red, f.tolerance);
                EXPECT_NEAR(image.green[0], ink.green, f.tolerance);
                EXPECT_NEAR(image.blue[0], ink.blue, f.tolerance);
            } else {
                EXPECT_LT(image.red[0] + 0.1, image.green[0]);
                EXPECT_LT(image.red[0] + 0.1, image.blue[0]);
            }
            EXPECT_NE(description.find("ICC profile"), std::string::npos) << description;
        }
    }
}

// What cannot be read in colour is refused with a reason naming it, and the
// image handed in is left as it was; a profile that cannot be used is
// ignored, said so, and the picture read as sRGB.
TEST(Profiles, CmykWithoutAProfileIsRefusedAndBrokenProfilesAreIgnored) {
    TempDir dir;
    const std::string garbage = "this is no ICC profile at all, only some words";
    std::string truncated = rgbProfile({{0.64, 0.33, 1}, {0.3, 0.6, 1}, {0.15, 0.06, 1}});
    // The start of the profile, with its header, stays intact, but the size given there no longer
    // fits the data.
    truncated.resize(truncated.size() / 2);
    // A broken profile counts as none: CMYK is then refused, while RGB with the same words for a
    // profile is read as sRGB in the second list.
    const struct {
        const char* name;
        std::string bytes;
    } refused[] = {
        {"CMYK JPEG", jpegOf(8, 8, {10, 20, 30, 40}, true)},
        {"CMYK TIFF", tiffOf(dir / "c.tif", 1, 1, PHOTOMETRIC_SEPARATED, 4, 8, {10, 20, 30, 40})},
        {"CMYK TIFF with a broken profile", tiffOf(dir / "d.tif", 1, 1, PHOTOMETRIC_SEPARATED, 4, 8, {10, 20, 30, 40}, false, garbage)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir / "p", c.bytes);
        ColourImage image;
        // Marks in both outputs, so that the checks below notice a reader that clears or fills
        // them before it refuses.
        image.coverage = {7.0};
        std::string description = "before";
        // Called directly because loadColour starts with an empty image and could not show this.
        const auto why = loadSolverColourImage("source", dir / "p", 2, image, description);
        ASSERT_TRUE(why);
        EXPECT_NE(why->find("CMYK"), std::string::npos) << *why;
        EXPECT_NE(why->find("not supported"), std::string::npos) << *why;
        // The role passed in, here "source", has to appear in the message, so that the user knows
        // which picture is meant.
        EXPECT_NE(why->find("source"), std::string::npos) << *why;
        EXPECT_EQ(image.coverage, RawImage{7.0});
        EXPECT_EQ(description, "before");
    }
    const struct {
        const char* name;
        std::string bytes;
    } ignored[] = {
        {"TIFF with words for a profile", tiffOf(dir / "e.tif", 1, 1, PHOTOMETRIC_RGB, 3, 8, {255, 128, 0}, false, garbage)},
        {"TIFF with half a profile", tiffOf(dir / "f.tif", 1, 1, PHOTOMETRIC_RGB, 3, 8, {255, 128, 0}, false, truncated)},
        {"JPEG with words for a profile", withJpegProfile(jpegOf(8, 8, {255, 128, 0}), garbage)},
        {"TIFF with a CMYK-less grey profile for RGB",
         tiffOf(dir / "g.tif", 1, 1, PHOTOMETRIC_RGB, 3, 8, {255, 128, 0}, false, [] {
             // A complete profile, but for one grey channel: it cannot describe three samples, so
             // it has to be ignored like a damaged one.
             cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
             cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
             cmsUInt32Number size = 0;
             cmsSaveProfileToMem(grey, nullptr, &size);
             std::string bytes(size, '\0');
             cmsSaveProfileToMem(grey, bytes.data(), &size);
             cmsCloseProfile(grey);
             cmsFreeToneCurve(gamma);
             return bytes;
         }())},
    };
    for (const auto& c : ignored) {
        SCOPED_TRACE(c.name);
        std::string description;
        const ColourImage image = loadColour(c.bytes, 1, nullptr, &description);
        ASSERT_EQ(image.red.size(), 1u);
        // The same colour as the plain RGB cases above; the tolerance leaves room for the JPEG.
        EXPECT_NEAR(image.red[0], 1.0, 0.02);
        EXPECT_NEAR(image.green[0], kHalf8, 0.02);
        EXPECT_NE(description.find("ignored"), std::string::npos) << description;
    }
}

// A pipe gives its bytes once: the colour reading takes a PNG that the grey
// reading would decode as it comes whole first, within the same bound, and
// a pipe that ends before a declared picture's data is refused.
TEST(Pipes, AreReadOnceAndWithinTheirBound) {
    Samples rgb;
    for (int k = 0; k < 40 * 30 * 3; ++k) rgb.push_back(std::uint16_t((k * 29) % 256));
    const std::string png = pngOf(PngRecipe{40, 30, PNG_COLOR_TYPE_RGB, 8, rgb});
    // A tiny picture whose header is changed below to declare 1000000 by 67 pixels, while its data
    // still holds a single one.
    std::string huge = pngOf(PngRecipe{1, 1, PNG_COLOR_TYPE_GRAY, 8, {0}});
    for (int b = 0; b < 4; ++b) {
        // Behind the 8 bytes of signature, 4 of length and 4 of chunk type, the width starts at 16
        // and the height at 20, high byte first: 1000000 is written 00 0f 42 40.
        huge[std::size_t(16 + b)] = static_cast<char>(std::uint32_t{1000000} >> (24 - 8 * b));
        huge[std::size_t(20 + b)] = static_cast<char>(std::uint32_t{67} >> (24 - 8 * b));
    }
    // The header's checksum has to fit the new size, or the file would be refused for that instead
    // of for its missing data. PNG takes the CRC-32 over the chunk's type and its 13 bytes of
    // data, which are bytes 12 to 28, and stores it at 29.
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t k = 12; k < 29; ++k) {
        crc ^= static_cast<unsigned char>(huge[k]);
        // The subtraction gives all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xffffffffu;
    for (int b = 0; b < 4; ++b) huge[std::size_t(29 + b)] = static_cast<char>(crc >> (24 - 8 * b));

    TempDir dir;
    test::writeFile(dir / "file.png", png);
    RawImage grey;
    std::string description;
    // The same picture read from a plain file in grey: the coverage that the pipe must give.
    ASSERT_EQ(loadSolverImage("target", dir / "file.png", 16, grey, description), std::nullopt);
    // An empty reason marks the picture that has to be read.
    for (const auto& [bytes, reason] : {std::pair{png, ""}, std::pair{huge, "cut short"}}) {
        const std::string pipe = dir / "pipe";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        // Opening a pipe blocks until the other end is opened too, and it holds only a limited
        // amount, so the writer needs its own thread while this one reads. It works on its own
        // copy of the bytes.
        std::thread writer([&, data = bytes] {
            const int fd = ::open(pipe.c_str(), O_WRONLY);
            if (fd < 0) return;
            // write may take fewer bytes than offered, so the loop goes on from where it stopped.
            // Closing the pipe afterwards is what tells the reader that the data has ended.
            for (std::size_t at = 0; at < data.size();) {
                const ssize_t n = ::write(fd, data.data() + at, data.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        ColourImage image;
        const auto why = loadSolverColourImage("target", pipe, 16, image, description);
        // Joined before any assertion: a failing ASSERT returns from the test, and destroying a
        // thread that is still joinable ends the program. The pipe is removed next so that the
        // second round can create it again.
        writer.join();
        ::unlink(pipe.c_str());
        if (*reason == '\0') {
            ASSERT_EQ(why, std::nullopt) << *why;
            // Each cell equal to the reading from the file, so nothing was lost at the start of
            // the stream while the format was being told.
            EXPECT_EQ(image.coverage, grey);
        } else {
            ASSERT_TRUE(why);
            EXPECT_NE(why->find(reason), std::string::npos) << *why;
        }
    }
}

// A raw file's bytes are its coverage, as the grey reading gives them, its
// smoke white.
TEST(RawFiles, AreWhiteSmokeOfTheirBytes) {
    // Two cells a side need four bytes; the fifth is left over and must have no effect.
    const std::string bytes("\x00\x10\xff\x80\x05", 5);
    const ColourImage image = loadColour(bytes, 2);
    EXPECT_EQ(image.coverage, (RawImage{0, 16, 255, 128}));
    // The first byte is 0, so its cell has no smoke and no colour; the others are full white
    // however thin they are, as the level belongs to the coverage alone.
    EXPECT_EQ(image.red, (std::vector<double>{0, 1, 1, 1}));
    EXPECT_EQ(image.green, image.red);
    EXPECT_EQ(image.blue, image.red);
}

}  // namespace
}  // namespace nebrix
