// Pictures built to cost: headers that declare more than the file holds,
// sizes beyond any integer's liking, and layouts that made the reading slow.
// Each is refused with a reason that says what is wrong, or read as the
// same picture in an ordinary layout would be.
#include <gtest/gtest.h>

#include <cstring>

#include "matte_files.hpp"
#include "nebrix/io/colour_picture.hpp"
#include "nebrix/io/picture_import.hpp"

namespace nebrix {
namespace {

using test::TempDir;

std::string le16(unsigned v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }
std::string le64(std::uint64_t v) { return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32)); }

// A grey 8-bit TIFF in one strip, its directory written by hand so that it
// can say what no library would write.
std::string craftedTiff(std::uint32_t width, std::uint32_t height, unsigned compression, std::uint32_t stripBytes,
                        const std::string& data) {
    struct Entry {
        unsigned tag, type;
        std::uint32_t value;
    };
    const std::uint32_t dataAt = 8 + 2 + 9 * 12 + 4;
    const Entry entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},          {259, 3, compression}, {262, 3, 1},
                             {273, 4, dataAt}, {277, 3, 1},     {278, 4, height},     {279, 4, stripBytes}};
    std::string t = std::string("II*\0", 4) + le32(8) + le16(9);
    for (const Entry& e : entries)
        t += le16(e.tag) + le16(e.type) + le32(1) + (e.type == 3 ? le16(e.value) + le16(0) : le32(e.value));
    return t + le32(0) + data;
}

std::string attribute(const std::string& name, const std::string& type, const std::string& value) {
    return name + '\0' + type + '\0' + le32(static_cast<std::uint32_t>(value.size())) + value;
}

// A one-channel (Y, float) OpenEXR file of scan lines without compression,
// its header written by hand; `extra` goes at the end of the attributes,
// `table` and `blocks` after the header.
std::string craftedExr(std::int32_t width, std::int32_t height, const std::string& extra, const std::string& table,
                       const std::string& blocks) {
    float one = 1.0f;
    std::string oneBytes(4, '\0');
    std::memcpy(oneBytes.data(), &one, 4);
    const std::string window = le32(0) + le32(0) + le32(static_cast<std::uint32_t>(width - 1)) +
                               le32(static_cast<std::uint32_t>(height - 1));
    return std::string("\x76\x2f\x31\x01", 4) + le32(2) +
           attribute("channels", "chlist", std::string("Y\0", 2) + le32(2) + le32(0) + le32(1) + le32(1) + '\0') +
           attribute("compression", "compression", std::string(1, '\0')) + attribute("dataWindow", "box2i", window) +
           attribute("displayWindow", "box2i", window) + attribute("lineOrder", "lineOrder", std::string(1, '\0')) +
           attribute("pixelAspectRatio", "float", oneBytes) +
           attribute("screenWindowCenter", "v2f", std::string(8, '\0')) +
           attribute("screenWindowWidth", "float", oneBytes) + extra + '\0' + table + blocks;
}

// The offset of the first block of such a file: right after its header and
// a table of `blocks` entries.
std::uint64_t firstBlockAt(std::int32_t width, std::int32_t height, std::size_t blocks) {
    return craftedExr(width, height, "", "", "").size() + 8 * blocks;
}

std::string withPngSize(std::string png, std::uint32_t width, std::uint32_t height) {
    for (int b = 0; b < 4; ++b) {
        png[std::size_t(16 + b)] = static_cast<char>(width >> (24 - 8 * b));
        png[std::size_t(20 + b)] = static_cast<char>(height >> (24 - 8 * b));
    }
    // The header chunk's CRC over its type and data.
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t k = 12; k < 29; ++k) {
        crc ^= static_cast<unsigned char>(png[k]);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xffffffffu;
    for (int b = 0; b < 4; ++b) png[std::size_t(29 + b)] = static_cast<char>(crc >> (24 - 8 * b));
    return png;
}

std::string withJpegSize(std::string jpeg, unsigned width, unsigned height) {
    const std::size_t sof = jpeg.find("\xff\xc0");
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xff);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xff);
    return jpeg;
}

// The grey and the colour reading of bytes: both must refuse, with the same
// reason, and leave what they were handed as it was.
void expectRefused(const std::string& bytes, const std::string& reason) {
    TempDir dir;
    test::writeFile(dir / "p", bytes);
    RawImage grey{3.0};
    ColourImage colour;
    colour.coverage = {4.0};
    std::string description = "before";
    const auto greyWhy = loadSolverImage("target", dir / "p", 16, grey, description);
    const auto colourWhy = loadSolverColourImage("target", dir / "p", 16, colour, description);
    for (const auto& why : {greyWhy, colourWhy}) {
        ASSERT_TRUE(why);
        EXPECT_NE(why->find(reason), std::string::npos) << *why;
        // The name the libraries were given for bytes in memory is no reason.
        EXPECT_EQ(why->find("picture picture"), std::string::npos) << *why;
        EXPECT_EQ(why->find("(picture"), std::string::npos) << *why;
        EXPECT_EQ(why->find("\"picture\""), std::string::npos) << *why;
        for (char ch : *why) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << *why;
    }
    EXPECT_EQ(grey, RawImage{3.0});
    EXPECT_EQ(colour.coverage, RawImage{4.0});
    EXPECT_EQ(description, "before");
}

// Files of a kilobyte or less whose headers declare pictures of up to 64
// mebipixels, or attributes of gigabytes: the data cannot be there, and
// they are refused from their sizes before memory is taken for rows.
TEST(HostilePictures, DataTheFileCannotHoldIsRefusedAsCutShort) {
    const std::uint32_t wide = 67108864;
    const std::uint64_t exrBlock = firstBlockAt(wide, 1, 1);
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"TIFF, uncompressed strip beyond the file", craftedTiff(wide, 1, 1, wide, std::string(64, '\0')), "cut short"},
        {"TIFF, deflate strip of 64 bytes for 64 MiB", craftedTiff(wide, 1, 8, 64, std::string(64, '\0')),
         "cut short"},
        {"OpenEXR, its one block missing", craftedExr(wide, 1, "", le64(exrBlock), ""), "block 0 of its 1 blocks"},
        {"OpenEXR, a block larger than the file",
         craftedExr(4, 1, "", le64(firstBlockAt(4, 1, 1)), le32(0) + le32(1u << 30) + std::string(16, '\0')),
         "block 0 of its 1 blocks"},
        {"OpenEXR, a 2 GiB attribute",
         craftedExr(1, 1, std::string("junk\0string\0", 12) + le32(0x7fffffffu), "", std::string(600, 'x')),
         "attribute of 2147483647 bytes"},
        {"OpenEXR, table of offsets cut off", craftedExr(1, 64, "", le64(0), ""), "table of 64 blocks"},
        // libpng takes rows of at most a million pixels, libjpeg-turbo sides
        // of at most 65500.
        {"PNG of 1000000 x 67 in a hundred bytes", withPngSize(test::pngBytes(1, 1, 1, {0}), 1000000, 67), "cut short"},
        {"JPEG of 65500 x 1024 in a kilobyte", withJpegSize(test::jpegBytes(8, 8, std::vector<std::uint8_t>(64, 9)), 65500, 1024),
         "cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.bytes.size(), 1024u);
        expectRefused(c.bytes, c.reason);
    }
}

// The size a header declares is told as it is, whatever it is.
TEST(HostilePictures, SizesAreReportedAsDeclared) {
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"TIFF 4294967295 wide", craftedTiff(4294967295u, 1, 1, 1, "x"), "4294967295 x 1 pixels"},
        {"OpenEXR 2^31 - 1 wide", craftedExr(2147483647, 2, "", "", ""), "2147483647 x 2 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(c.bytes, c.reason);
    }
}

// The libraries' reasons reach the user without the stand-in name the
// bytes in memory were given.
TEST(HostilePictures, LibraryReasonsDoNotNameTheBytesInMemory) {
    const std::uint64_t at = firstBlockAt(2, 2, 2);
    const std::string line = std::string(8, '\0');
    std::string badWindow =
        craftedExr(2, 2, "", le64(at) + le64(at + 16), le32(0) + le32(8) + line + le32(1) + le32(8) + line);
    // The display window's last corner before its first.
    const std::size_t display = badWindow.find("displayWindow") + std::strlen("displayWindow") + 1 + 6 + 4;
    badWindow.replace(display + 8, 8, le32(0x80000000u) + le32(0x80000000u));
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"TIFF of no directory", std::string("II*\0\x08\0\0\0\x01\0\xff\xff", 12), "cannot decode the TIFF picture (Can not read"},
        {"OpenEXR of a bad display window", badWindow, "cannot decode the OpenEXR picture (Invalid display window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(c.bytes, c.reason);
    }
}

// The crafted files above are pictures when they hold what they declare, so
// what refuses them is their missing data, not their making.
TEST(HostilePictures, CraftedFilesWithTheirDataAreRead) {
    float quarter = 0.25f;
    std::string block(4, '\0');
    std::memcpy(block.data(), &quarter, 4);
    const struct {
        const char* name;
        std::string bytes;
        double level;
    } cases[] = {
        {"TIFF", craftedTiff(2, 1, 1, 2, "\x40\x40"), 64},
        {"OpenEXR", craftedExr(2, 1, "", le64(firstBlockAt(2, 1, 1)), le32(0) + le32(8) + block + block), 63.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::writeFile(dir / "p", c.bytes);
        RawImage image;
        std::string description;
        ASSERT_EQ(loadSolverImage("target", dir / "p", 2, image, description), std::nullopt);
        EXPECT_EQ(image, RawImage(4, std::floor(c.level + 0.5)));
    }
}

// A picture in one compressed strip of many rows is the same picture as in
// strips of a few: the rows are decoded once each, in order, and converted
// as libtiff's RGBA reader converts them (the rows of a band were once asked
// of that reader, which decoded a single strip from its start every band).
TEST(HostilePictures, OneStripOfManyRowsReadsAsManyStrips) {
    TempDir dir;
    const int W = 300, H = 2100;  // rows enough for several bands of the reader
    for (const auto& [channels, bits] : {std::pair{1, 8}, std::pair{3, 16}, std::pair{4, 16}, std::pair{4, 8}}) {
        SCOPED_TRACE(std::to_string(channels) + " channels of " + std::to_string(bits) + " bits");
        std::vector<std::uint16_t> samples(std::size_t(W) * H * channels);
        for (std::size_t k = 0; k < samples.size(); ++k)
            samples[k] = static_cast<std::uint16_t>((k * 2654435761u >> 7) & (bits == 8 ? 0xff : 0xffff));
        const std::string many = test::tiffBytes(dir / "many.tif", W, H, channels, bits, samples);
        // The same samples in one deflated strip.
        TIFF* t = TIFFOpen((dir / "one.tif").c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(W));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(H));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(channels));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bits));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(H));
        if (channels == 4) {
            const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), extra);
        }
        std::vector<std::uint8_t> row(std::size_t(W) * channels * (bits / 8));
        for (int y = 0; y < H; ++y) {
            for (std::size_t k = 0; k < std::size_t(W) * channels; ++k) {
                const std::uint16_t v = samples[y * std::size_t(W) * channels + k];
                if (bits == 8) row[k] = static_cast<std::uint8_t>(v);
                else std::memcpy(&row[2 * k], &v, 2);
            }
            TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
        }
        TIFFClose(t);
        test::writeFile(dir / "many", many);
        for (std::int32_t N : {W, 97}) {
            RawImage a, b;
            ColourImage ca, cb;
            std::string description;
            ASSERT_EQ(loadSolverImage("target", dir / "many", N, a, description), std::nullopt);
            ASSERT_EQ(loadSolverImage("target", dir / "one.tif", N, b, description), std::nullopt);
            EXPECT_EQ(a, b);
            ASSERT_EQ(loadSolverColourImage("target", dir / "many", N, ca, description), std::nullopt);
            ASSERT_EQ(loadSolverColourImage("target", dir / "one.tif", N, cb, description), std::nullopt);
            EXPECT_EQ(ca.coverage, cb.coverage);
            EXPECT_EQ(ca.red, cb.red);
            EXPECT_EQ(ca.blue, cb.blue);
        }
    }
}

}  // namespace
}  // namespace nebrix
