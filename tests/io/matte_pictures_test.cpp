// TIFF and OpenEXR mattes read as pictures, and pictures of formats that are
// not read refused by name rather than taken as raw bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "matte_files.hpp"
#include "nebrix/io/picture_decoder.hpp"
#include "nebrix/io/picture_format.hpp"
#include "nebrix/io/picture_import.hpp"

namespace nebrix {
namespace {

using test::TempDir;

// Builds pictures in a temporary folder and checks what the loader and the decoder make of them. A
// disc saved as PNG sets the reference levels, and the same disc as TIFF and OpenEXR must load to
// within one level of it. The tests of float levels and of damaged data hand bytes straight to
// decodePicture with the format stated. The tests that go through files use names that give no
// hint or a wrong one, so the choice of format has to come from the content. The tests share no
// files, as each has its own TempDir.
constexpr int kSide = 12;

// A soft-edged disc: levels of every kind, 0 to 255.
std::vector<std::uint8_t> disc() {
    std::vector<std::uint8_t> v(kSide * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // The centre lies midway across the columns 0 to 11 but a row above the middle of the
            // rows, so a picture read upside down or with its sides swapped would not match.
            const double r = std::hypot(x - 5.5, y - 4.5);
            // Full level up to a radius of 2 and zero from 5 on, falling by 85 a pixel between: r
            // = 3.5 gives 127.5, stored as 127. The clamp has to come before the cast, since
            // converting an out-of-range double to an 8-bit integer is undefined.
            v[y * kSide + x] = static_cast<std::uint8_t>(std::clamp(255.0 * (5.0 - r) / 3.0, 0.0, 255.0));
        }
    return v;
}

// Loads a picture as N x N levels and fails the test if a reason comes back. It uses EXPECT
// because gtest's fatal assertions return without a value, which a function returning an image
// cannot do. After a failure the caller goes on with whatever the image holds, so check its size
// before indexing.
RawImage load(const std::string& path, int N, std::string* description = nullptr) {
    RawImage image;
    std::string d;
    const auto why = loadSolverImage("target", path, N, image, d);
    EXPECT_EQ(why, std::nullopt) << *why;
    if (description) *description = d;
    return image;
}

TEST(Mattes, TiffAndExrGiveThePngsLevelsWithinOne) {
    TempDir dir;
    const std::vector<std::uint8_t> grey = disc();
    test::writeTestPng(dir / "m.png", kSide, kSide, 1, grey);
    const std::size_t n = grey.size();
    // Lays out the disc as interleaved samples. A scale of 257 spreads 8-bit levels over 16 bits
    // exactly: 255 becomes 65535 and 100 becomes 25700. With alphaIsMatte the colour is plain
    // white, so the disc can come from alpha alone; that makes sense just for 2 or 4 channels,
    // where the last one is alpha.
    auto samples = [&](int channels, int scale, bool alphaIsMatte) {
        std::vector<std::uint16_t> s;
        for (std::size_t k = 0; k < n; ++k)
            for (int c = 0; c < channels; ++c) {
                const bool alpha = (channels == 2 || channels == 4) && c == channels - 1;
                // With alpha: full colour, the matte in alpha (over black it gives the grey).
                const int v = alpha ? grey[k] : (alphaIsMatte ? 255 : grey[k]);
                s.push_back(static_cast<std::uint16_t>(v * scale));
            }
        return s;
    };
    // The flat zero and one planes go around the matte in the RGBA case below. No mix of them can
    // give the disc, so that case passes only if alpha is what was read.
    std::vector<float> matte(n), zero(n, 0.0f), ones(n, 1.0f);
    for (std::size_t k = 0; k < n; ++k) matte[k] = grey[k] / 255.0f;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"tiff grey 8", test::tiffBytes(dir / "g8.tif", kSide, kSide, 1, 8, samples(1, 1, false))},
        {"tiff grey 16", test::tiffBytes(dir / "g16.tif", kSide, kSide, 1, 16, samples(1, 257, false))},
        {"tiff grey 16 deflate", test::tiffBytes(dir / "g16z.tif", kSide, kSide, 1, 16, samples(1, 257, false),
                                                 COMPRESSION_ADOBE_DEFLATE)},
        {"tiff rgb 16", test::tiffBytes(dir / "c16.tif", kSide, kSide, 3, 16, samples(3, 257, false))},
        {"tiff grey+alpha 8", test::tiffBytes(dir / "ga8.tif", kSide, kSide, 2, 8, samples(2, 1, true))},
        {"tiff grey+alpha 16", test::tiffBytes(dir / "ga16.tif", kSide, kSide, 2, 16, samples(2, 257, true))},
        {"tiff rgba 16", test::tiffBytes(dir / "ca16.tif", kSide, kSide, 4, 16, samples(4, 257, true))},
        {"exr alpha", test::exrBytes(dir / "a.exr", kSide, kSide, {{"A", matte}})},
        {"exr rgba: alpha wins", test::exrBytes(dir / "ra.exr", kSide, kSide,
                                                {{"R", zero}, {"G", ones}, {"B", zero}, {"A", matte}})},
        {"exr Y", test::exrBytes(dir / "y.exr", kSide, kSide, {{"Y", matte}})},
        {"exr rgb", test::exrBytes(dir / "c.exr", kSide, kSide, {{"R", matte}, {"G", matte}, {"B", matte}})},
    };
    // The reference is loaded at the picture's own size, and the cases are loaded at that size
    // too, so their levels can be compared one by one.
    const RawImage png = load(dir / "m.png", kSide);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir / "picture", c.bytes);  // by content, whatever the name
        std::string description;
        const RawImage got = load(dir / "picture", kSide, &description);
        // rfind from position 0 matches at the very start or nowhere. The expected prefix hangs on
        // the first letter of the case's name, so a new TIFF case must begin with "t", and the 12
        // written out here must follow kSide.
        EXPECT_EQ(description.rfind(c.name[0] == 't' ? "TIFF 12 x 12" : "OpenEXR 12 x 12", 0), 0u) << description;
        ASSERT_EQ(got.size(), png.size());
        for (std::size_t k = 0; k < png.size(); ++k) EXPECT_NEAR(got[k], png[k], 1.0) << k;
        // Resampled as every picture is.
        EXPECT_EQ(load(dir / "picture", 5).size(), 25u);
    }
}

TEST(Mattes, ExrFloatsMapToLevelsClampedAtZeroAndOne) {
    TempDir dir;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> values = {-1.0f, 0.0f, 0.5f, 1.0f, 7.0f, nan, inf, -inf};
    // Paired by index with the values above. 0.5 stays 127.5, as the decoder does not round; NaN
    // reads as 0, and the infinities go to the two ends like other values out of range.
    const std::vector<double> levels = {0.0, 0.0, 127.5, 255.0, 255.0, 0.0, 255.0, 0.0};
    const std::string bytes = test::exrBytes(dir / "f.exr", 8, 1, {{"Y", values}});
    ASSERT_EQ(recogniseFormat(bytes), PictureFormat::Exr);
    LumaPicture picture;
    ASSERT_EQ(decodePicture(bytes, PictureFormat::Exr, picture), std::nullopt);
    // Exact equality works here because the decoder is called directly, with no resampling in
    // between.
    EXPECT_EQ(picture.values, levels);
    // A file without a channel to read says so.
    const std::string other = test::exrBytes(dir / "z.exr", 8, 1, {{"Z", values}});
    const auto why = decodePicture(other, PictureFormat::Exr, picture);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("no A, Y or R, G and B channel"), std::string::npos) << *why;
}

TEST(Mattes, DamagedFilesAndTheLimitAreRefusedWithoutACrash) {
    TempDir dir;
    const std::vector<std::uint16_t> flat(64 * 64, 100);
    const std::string tiff = test::tiffBytes(dir / "t.tif", 64, 64, 1, 8, flat);
    const std::string exr = test::exrBytes(dir / "e.exr", 64, 64, {{"A", std::vector<float>(64 * 64, 0.5f)}});
    for (const auto& [format, bytes] : {std::pair{PictureFormat::Tiff, tiff}, std::pair{PictureFormat::Exr, exr}}) {
        SCOPED_TRACE(formatName(format));
        LumaPicture picture;
        // One less than the 4096 pixels of the picture, so the file is sound and nothing but the
        // limit can refuse it.
        const auto over = decodePicture(bytes, format, picture, nullptr, 64 * 64 - 1);
        ASSERT_TRUE(over);
        EXPECT_NE(over->find("at most 4095 pixels"), std::string::npos) << *over;
        // From the first 8 bytes alone to a file lacking just its last 5: a nearly whole picture
        // must be refused as well, not returned with rows missing.
        for (const std::size_t cut : {std::size_t{8}, bytes.size() / 3, bytes.size() - 5}) {
            const auto why = decodePicture(bytes.substr(0, cut), format, picture);
            ASSERT_TRUE(why) << cut;
            EXPECT_NE(why->find(formatName(format)), std::string::npos) << *why;
        }
    }
}

TEST(Mattes, PicturesOfFormatsNotReadAreRefusedByName) {
    TempDir dir;
    // The lengths are given explicitly because the bytes hold zeros, which would otherwise end the
    // string early. What follows the two letters matters: the raw file at the end of this test
    // also starts with "BM" and is still read.
    std::string bmp = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4) + std::string(200, '\x40');
    const struct {
        const char* name;
        std::string bytes;
    } refused[] = {
        {"BMP", bmp},
        {"WebP", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + std::string(200, 'x')},
        {"GIF", "GIF89a" + std::string(200, 'x')},
        {"JPEG 2000", std::string("\0\0\0\x0cjP  \r\n\x87\n", 12) + std::string(200, 'x')},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        test::writeFile(dir / "p.raw", r.bytes);
        RawImage image;
        std::string description;
        const auto why = loadSolverImage("target", dir / "p.raw", 8, image, description);
        ASSERT_TRUE(why);
        EXPECT_NE(why->find(std::string("is a ") + r.name + " picture"), std::string::npos) << *why;
        std::vector<std::uint8_t> bytes;
        // The import is a second way in for the same file, and it too must name the format instead
        // of taking the bytes as levels.
        const auto import = importPicture(dir / "p.raw", 8, bytes, description);
        ASSERT_TRUE(import);
        EXPECT_NE(import->find(r.name), std::string::npos) << *import;
    }
    // Raw levels that merely start with "BM" stay raw.
    test::writeFile(dir / "bm.raw", "BM" + std::string(100, '\x07'));
    // The file has 102 bytes, more than the 64 levels asked for, and loads without a reason.
    EXPECT_EQ(load(dir / "bm.raw", 8).size(), 64u);
}

}  // namespace
}  // namespace nebrix
