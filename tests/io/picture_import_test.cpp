// Pictures and raw files as the solver receives them.
#include "nebrix/io/picture_import.hpp"
#include "nebrix/io/picture_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include <turbojpeg.h>
#include <zlib.h>

#include "test_files.hpp"

namespace nebrix {
namespace {

using test::TempDir;
using test::jpegBytes;
using test::pngBytes;
using Bytes = std::vector<std::uint8_t>;

std::string cmykJpegBytes(int width, int height) {
    const Bytes pixels(std::size_t(width) * std::size_t(height) * 4, 100);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, pixels.data(), width, 0, height, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 90, 0);
    std::string out(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

std::string pnm(const std::string& header, const Bytes& pixels) {
    return header + std::string(pixels.begin(), pixels.end());
}

// Loads bytes as the solver's source image at grid size N.
Bytes asSolverImage(const std::string& fileBytes, std::int32_t N, std::string* error = nullptr) {
    TempDir dir;
    test::writeFile(dir / "picture", fileBytes);
    RawImage image;
    std::string description;
    if (auto why = loadSolverImage("source", dir / "picture", N, image, description)) {
        if (error) *error = *why;
        return {};
    }
    Bytes bytes;
    for (double v : image) {
        EXPECT_EQ(v, std::floor(v)) << "every entry must be a whole byte value";
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return bytes;
}

struct PictureCase {
    const char* name;
    std::function<std::string()> file;
    std::int32_t N;
    Bytes expected;   // N*N bytes, top row first
    int tolerance;    // per byte
    friend void PrintTo(const PictureCase& c, std::ostream* out) { *out << c.name; }
};

class PictureToGrid : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureToGrid, GivesTheExpectedBytes) {
    const PictureCase& c = GetParam();
    std::string error;
    const Bytes got = asSolverImage(c.file(), c.N, &error);
    ASSERT_EQ(got.size(), c.expected.size()) << error;
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], c.expected[k], c.tolerance) << "byte " << k;
}

const Bytes kRamp = {10, 20, 30, 40, 50, 60, 70, 80, 90};

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureToGrid,
    ::testing::Values(
        PictureCase{"GreyPngOfSizeNIsUnchangedTopRowFirst", [] { return pngBytes(3, 3, 1, kRamp); }, 3, kRamp, 0},
        PictureCase{"ColourBecomesLuma",
                    // red, green, blue in one row, stretched over 3 rows
                    [] { return pngBytes(3, 1, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255}); }, 3,
                    {76, 150, 29, 76, 150, 29, 76, 150, 29}, 1},
        PictureCase{"TransparencyBlendsTowardsNoSmoke",
                    [] { return pngBytes(3, 1, 2, {200, 255, 200, 128, 200, 0}); }, 3,
                    {200, 100, 0, 200, 100, 0, 200, 100, 0}, 1},
        PictureCase{"RgbaAlphaApplies", [] { return pngBytes(1, 1, 4, {255, 255, 255, 0}); }, 1, {0}, 0},
        PictureCase{"DownsamplingAveragesWholeBlocks",
                    [] {
                        return pngBytes(4, 4, 1, {0, 0, 100, 200,      //
                                                  0, 0, 100, 200,      //
                                                  255, 255, 10, 10,    //
                                                  255, 253, 10, 10});
                    },
                    2, {0, 150, 255, 10}, 0},
        PictureCase{"FractionalCoverageWeighsByArea",
                    // each output pixel covers 1.5 x 1.5 source pixels: the
                    // centre pixel adds a quarter of its value over 2.25
                    [] { return pngBytes(3, 3, 1, {90, 0, 0, 0, 255, 0, 0, 0, 0}); }, 2, {68, 28, 28, 28}, 0},
        PictureCase{"UpsamplingRepeatsPixels", [] { return pngBytes(2, 2, 1, {0, 50, 100, 150}); }, 4,
                    {0, 0, 50, 50, 0, 0, 50, 50, 100, 100, 150, 150, 100, 100, 150, 150}, 0},
        PictureCase{"NonSquarePictureIsStretched",
                    [] { return pngBytes(4, 2, 1, {0, 100, 40, 60, 200, 200, 0, 0}); }, 2, {50, 50, 200, 0}, 0},
        PictureCase{"PgmWithCommentIsUnchanged",
                    [] { return pnm("P5\n# made by hand\n3 3\n255\n", kRamp); }, 3, kRamp, 0},
        PictureCase{"PgmLevelsAreScaledToTheirMaximum",
                    [] { return pnm("P5 2 2 15\n", {0, 15, 5, 10}); }, 2, {0, 255, 85, 170}, 0},
        PictureCase{"PpmColourBecomesLuma", [] { return pnm("P6\n1 1\n255\n", {0, 255, 0}); }, 1, {150}, 1},
        PictureCase{"JpegGrey", [] { return jpegBytes(8, 8, Bytes(64, 128)); }, 2, {128, 128, 128, 128}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A raw file reaches the solver byte for byte, whatever it starts with: the
// N*N bytes the solver uses, compared bit for bit with the dialog's (a longer
// file is read no further).
TEST(RawImages, ReachTheSolverUnchanged) {
    const std::string cases[] = {
        std::string("P5 x\n\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 16),  // no PGM header
        std::string("P5\n2 2\n255", 10),  // header without the byte that ends it
        std::string("\xff\xd8\xff\x00\x0d\x0a\x1a\x20\x7f\x80", 10),  // not followed by a marker
        std::string("\x89PNG\x00\x00\x00\x00\x00", 9),  // incomplete signature
        std::string(100, '\x07'),  // longer than N*N
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        EXPECT_EQ(recogniseFormat(bytes), PictureFormat::Raw);
        const Bytes got = asSolverImage(bytes, 3);
        EXPECT_EQ(std::string(got.begin(), got.end()), bytes.substr(0, 9));
    }
}

TEST(Recognition, GoesByContentNotName) {
    TempDir dir;
    test::writeFile(dir / "looks-raw.raw", pngBytes(2, 2, 1, {1, 2, 3, 4}));
    test::writeFile(dir / "looks-png.png", std::string("\x01\x02\x03\x04", 4));
    RawImage image;
    std::string description;
    ASSERT_FALSE(loadSolverImage("source", dir / "looks-raw.raw", 2, image, description));
    EXPECT_EQ(image, (RawImage{1, 2, 3, 4}));
    EXPECT_NE(description.find("PNG"), std::string::npos);
    ASSERT_FALSE(loadSolverImage("source", dir / "looks-png.png", 2, image, description));
    EXPECT_EQ(image, (RawImage{1, 2, 3, 4}));
    EXPECT_EQ(description.rfind("raw", 0), 0u);
}

TEST(BrokenPictures, AreRefusedWithAReason) {
    const std::string png = pngBytes(4, 4, 1, Bytes(16, 9));
    std::string huge = pngBytes(1, 1, 1, {0});
    // Width and height in the header say 20000 x 20000: within what the
    // decoder takes, beyond what the renderer lets it allocate.
    for (int offset : {16, 20}) huge.replace(offset, 4, std::string("\x00\x00\x4e\x20", 4));
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);
    for (int b = 0; b < 4; ++b) huge[std::size_t(29 + b)] = static_cast<char>(crc >> (24 - 8 * b));
    // An unknown critical chunk whose type is an escape sequence: the
    // decoder quotes it in its reason.
    const std::string cmyk = cmykJpegBytes(8, 8);
    std::string escape = png;
    escape.insert(33, std::string("\x00\x00\x00\x00\x1b[2J\x00\x00\x00\x00", 12));
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"PNG signature then rubbish", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'x'), "cannot decode the PNG"},
        {"PNG cut in half", png.substr(0, png.size() / 2), "cannot decode the PNG"},
        {"PNG too large", huge, "at most"},
        {"PGM missing pixels", pnm("P5\n4 4\n255\n", {1, 2, 3}), "cut short"},
        {"PGM with 16-bit samples", pnm("P5\n1 1\n65535\n", {1, 2}), "16-bit"},
        {"PGM of no pixels", pnm("P5\n0 4\n255\n", {}), "no pixels"},
        {"PGM maximum value 0", pnm("P5\n1 1\n0\n", {0}), "maximum value is 0"},
        {"PGM sample above the maximum", pnm("P5 2 2 11\n", {0, 15, 5, 10}), "a sample of 15, above its maximum value 11"},
        {"PNG with a chunk named by control bytes", escape, "invalid chunk type"},
        {"JPEG header cut short", std::string("\xff\xd8\xff\xe0\x00\x10JFIF", 10), "cannot decode the JPEG"},
        {"JPEG of CMYK", cmyk, "CMYK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_TRUE(asSolverImage(c.bytes, 4, &error).empty());
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find("source"), std::string::npos) << error;
        for (char ch : error) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << error;
    }
}

TEST(BrokenPictures, JpegCutInItsPixelsIsUsedWithAWarning) {
    Bytes grey(32 * 32);
    for (std::size_t k = 0; k < grey.size(); ++k) grey[k] = static_cast<std::uint8_t>(k * 7);
    const std::string whole = jpegBytes(32, 32, grey);
    TempDir dir;
    test::writeFile(dir / "cut.jpg", whole.substr(0, whole.size() * 2 / 3));
    RawImage image;
    std::string description;
    ASSERT_FALSE(loadSolverImage("target", dir / "cut.jpg", 8, image, description));
    EXPECT_EQ(image.size(), 64u);
    EXPECT_NE(description.find("the decoder warns"), std::string::npos) << description;
}

TEST(Import, RefusesRawFilesAndMissingFiles) {
    TempDir dir;
    test::writeFile(dir / "a.raw", std::string(16, '\x05'));
    std::vector<std::uint8_t> out;
    std::string description;
    auto why = importPicture(dir / "a.raw", 4, out, description);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("not a PNG"), std::string::npos);
    why = importPicture(dir / "missing.png", 4, out, description);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace nebrix
