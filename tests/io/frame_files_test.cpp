// Frames for compositors and dumps for NumPy, read back by the libraries made
// for them: libpng, OpenEXR; the .npy layout byte by byte (numpy itself reads
// it in the Python tests).
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfDoubleAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfIntAttribute.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <half.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "frame_readers.hpp"
#include "nebrix/io/exr_file.hpp"
#include "nebrix/io/layered_png.hpp"
#include "nebrix/io/npy_file.hpp"
#include "test_files.hpp"

namespace nebrix {
namespace {

using test::TempDir;

TEST(LayeredPng, EveryChannelCountAndDepthRoundTripsThroughLibpng) {
    TempDir dir;
    for (int channels = 1; channels <= 4; ++channels) {
        SCOPED_TRACE(channels);
        // 3 x 2 pixels; samples chosen so byte order and channel order show.
        Picture16 deep(3, 2, channels);
        Picture8 shallow(3, 2, channels);
        for (std::size_t k = 0; k < deep.samples.size(); ++k) {
            // The step is odd, so the values stay distinct even where they wrap past 65535 (from k
            // = 16 on), and the two bytes of a sample differ, so swapped bytes are caught.
            deep.samples[k] = static_cast<std::uint16_t>(k * 4099 + 1);  // 0x0001, 0x1004, ...
            shallow.samples[k] = static_cast<std::uint8_t>(k * 11 + 3);
        }
        ASSERT_FALSE(writeLayeredPng(dir / "deep.png", deep));
        ASSERT_FALSE(writeLayeredPng(dir / "shallow.png", shallow));
        const auto d = test::readPngSamples(dir / "deep.png");
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.bitDepth, 16);
        EXPECT_EQ(d.channels, channels);
        EXPECT_EQ(d.width, 3);
        EXPECT_EQ(d.height, 2);
        EXPECT_EQ(d.samples, deep.samples);
        const auto s = test::readPngSamples(dir / "shallow.png");
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.bitDepth, 8);
        EXPECT_EQ(s.channels, channels);
        // The reader returns 8-bit samples in the 16-bit vector too, so they are narrowed before
        // the comparison.
        EXPECT_EQ(std::vector<std::uint8_t>(s.samples.begin(), s.samples.end()), shallow.samples);
    }
    // Each round overwrote the same two names; an exact listing shows that no temporary file
    // stayed behind.
    EXPECT_EQ(test::listFolder(dir.path().string()), (std::vector<std::string>{"deep.png", "shallow.png"}));
}

TEST(LayeredPng, RefusesPicturesItCannotEncodeAndWritesNothing) {
    TempDir dir;
    // Three ways to be refused: no pixels, 7 samples where 2 x 2 x 2 needs 8, and a channel count
    // above four. The missing folder below fails on the path instead, with a picture that is
    // valid.
    Picture16 empty(0, 0, 2);
    Picture16 torn(2, 2, 2);
    torn.samples.pop_back();
    Picture16 five(1, 1, 5);
    for (const Picture16* p : {&empty, &torn, &five}) EXPECT_TRUE(writeLayeredPng(dir / "x.png", *p));
    EXPECT_TRUE(writeLayeredPng(dir / "missing/x.png", Picture16(1, 1, 1)));
    EXPECT_TRUE(test::listFolder(dir.path().string()).empty());
}

TEST(Exr, ChannelsValuesCompressionAndHeaderRoundTripThroughOpenExr) {
    TempDir dir;
    // Y: 0, a mid value, 1 and above 1; A: clamped, stored as half.
    FloatPicture grey(2, 2, 2);
    // Samples are interleaved, Y then A for each pixel, while the reader hands back one vector per
    // channel.
    grey.samples = {0.0f, 0.0f, 0.3f, 0.3f, 1.0f, 1.0f, 2.75f, 1.0f};
    const std::vector<ExrAttribute> attributes = {
        {"nebrix.step", 250}, {"nebrix.dt", 0.001}, {"nebrix.source", std::string("ring.raw")}};
    const auto why = writeExr(dir / "grey.exr", grey, attributes);
    ASSERT_FALSE(why) << *why;
    Imf::Header header;
    const auto g = test::readExr(dir / "grey.exr", &header);
    EXPECT_EQ(g.width, 2);
    EXPECT_EQ(g.height, 2);
    EXPECT_EQ(g.compression, Imf::ZIP_COMPRESSION);
    ASSERT_EQ(g.channels.size(), 2u);
    EXPECT_EQ(g.types.at("Y"), Imf::FLOAT);
    EXPECT_EQ(g.types.at("A"), Imf::HALF);
    EXPECT_EQ(g.channels.at("Y"), (std::vector<float>{0.0f, 0.3f, 1.0f, 2.75f}));  // floats kept exactly
    const auto& a = g.channels.at("A");
    EXPECT_EQ(a[0], 0.0f);
    EXPECT_NEAR(a[1], 0.3f, 1e-3);  // a half holds 11 significant bits
    EXPECT_EQ(a[2], 1.0f);
    EXPECT_EQ(a[3], 1.0f);
    // typedAttribute throws if the stored type is another one, so these lines check the attribute
    // types as well as the values.
    EXPECT_EQ(header.typedAttribute<Imf::IntAttribute>("nebrix.step").value(), 250);
    EXPECT_EQ(header.typedAttribute<Imf::DoubleAttribute>("nebrix.dt").value(), 0.001);
    EXPECT_EQ(header.typedAttribute<Imf::StringAttribute>("nebrix.source").value(), "ring.raw");

    FloatPicture colour(1, 1, 4);
    // Powers of two are exact in a half, so alpha can be compared for equality here, unlike the
    // 0.3 above.
    colour.samples = {0.5f, 0.25f, 0.125f, 0.5f};
    ASSERT_FALSE(writeExr(dir / "colour.exr", colour, {}));
    const auto c = test::readExr(dir / "colour.exr");
    EXPECT_EQ(c.channels.at("R"), std::vector<float>{0.5f});
    EXPECT_EQ(c.channels.at("G"), std::vector<float>{0.25f});
    EXPECT_EQ(c.channels.at("B"), std::vector<float>{0.125f});
    EXPECT_EQ(c.channels.at("A"), std::vector<float>{0.5f});
    EXPECT_EQ(c.types.at("R"), Imf::FLOAT);

    // A picture that cannot be encoded leaves nothing behind.
    EXPECT_TRUE(writeExr(dir / "empty.exr", FloatPicture(0, 3, 1), {}));
    EXPECT_EQ(test::listFolder(dir.path().string()), (std::vector<std::string>{"colour.exr", "grey.exr"}));
}

TEST(Exr, LargerPicturesSpanSeveralCompressedBlocks) {
    // ZIP packs 16 rows a block; the offset table is written last, by
    // seeking back in the in-memory stream.
    TempDir dir;
    // 53 rows make four blocks: three of 16 rows and a last one of 5.
    FloatPicture p(37, 53, 1);
    for (std::size_t k = 0; k < p.samples.size(); ++k) p.samples[k] = static_cast<float>(k) * 0.01f;
    ASSERT_FALSE(writeExr(dir / "big.exr", p, {}));
    EXPECT_EQ(test::readExr(dir / "big.exr").channels.at("Y"), p.samples);
}

TEST(Exr, HalfSamplesRoundAsImathDoesWhateverTheValue) {
    // Float bit patterns across the whole range, ties and values beyond a
    // half's reach included, in an odd count so the last few go one by one.
    TempDir dir;
    // Both the row length 331 and the total 2317 are odd, so some samples are left over whether a
    // row or the whole picture is converted in groups.
    FloatPicture p(331, 7, 1);
    std::uint32_t bits = 0x00000001u;
    for (float& v : p.samples) {
        v = std::bit_cast<float>(bits);
        // The mask clears the sign bit, so the generated values are never negative.
        bits = (bits * 2654435761u + 0x9e3779b9u) & 0x7fffffffu;
        if (std::isnan(v)) v = 1.0f;
    }
    // Halves next to 1 are 1/1024 apart, so this lies midway between 1 and 1 + 1/1024 and goes to
    // 1. Likewise 65520 lies midway between 65504, the largest finite half, and 65536. The third
    // value is 2 to the power -24.
    p.samples[0] = 1.0f + 1.0f / 2048;  // halfway between two halves: to even
    p.samples[1] = 65520.0f;            // rounds to infinity
    p.samples[2] = 5.9604645e-8f;       // the smallest subnormal half
    for (const ExrCompression compression : {ExrCompression::Zip, ExrCompression::None}) {
        ASSERT_FALSE(writeExr(dir / "h.exr", p, {}, {ExrPixelType::Half, compression, 0}));
        const auto h = test::readExr(dir / "h.exr");
        ASSERT_EQ(h.types.at("Y"), Imf::HALF);
        const auto& y = h.channels.at("Y");
        // The reader returns floats, so the expected value is rounded to a half by Imath and
        // widened again. Comparing bits holds the result to the exact pattern, which also tells
        // the two zeros apart.
        for (std::size_t k = 0; k < p.samples.size(); ++k)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(y[k]), std::bit_cast<std::uint32_t>(static_cast<float>(half(p.samples[k]))))
                << "sample " << k << " = " << p.samples[k];
    }
}

// A file that cannot be opened gives an empty string, on which the at() calls in the helpers below
// throw.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Puts the lowest byte first: 25 01 in hex gives 0x25 + 0x100 = 293. Without the cast to unsigned
// char, a byte of 0x80 or more could be sign-extended and fill the higher bits. Reading past the
// end throws.
std::uint64_t readLittle(const std::string& bytes, std::size_t at, int size) {
    std::uint64_t v = 0;
    for (int b = 0; b < size; ++b) v |= std::uint64_t(static_cast<unsigned char>(bytes.at(at + b))) << (8 * b);
    return v;
}

// Where an OpenEXR file's header ends: after the magic number, the version
// and the attributes (name, type, size, value), a name that is empty.
std::size_t headerEnd(const std::string& bytes) {
    // Four bytes of magic number and four of version.
    std::size_t at = 8;
    while (bytes.at(at) != '\0') {
        at = bytes.find('\0', at) + 1;  // name
        at = bytes.find('\0', at) + 1;  // type
        // Here at stands on the size field, so the step covers its four bytes and the value. A
        // compression attribute takes 12 bytes of name, 12 of type, 4 of size and 1 of value, 29
        // in all.
        at += 4 + readLittle(bytes, at, 4);
    }
    // One past the closing empty name, which is where the offset table starts.
    return at + 1;
}

TEST(Exr, ZipFilesAreLaidOutAsOpenExrLaysThemOut) {
    // ZIP blocks are deflated here, not by the library: the header, the
    // offset table and each block's row and size must be the library's, a
    // block that does not shrink is stored as it is, and the samples read
    // back the same. Rows 16..31 are noise, which deflate cannot shrink.
    TempDir dir;
    // Four blocks: rows 0..15 hold a repeating pattern, 16..31 the noise, 32..47 pattern and then
    // zeros, and 48..52 zeros only.
    const int width = 37, height = 53;
    for (const int channels : {2, 4})
        for (const ExrPixelType type : {ExrPixelType::Half, ExrPixelType::Float}) {
            SCOPED_TRACE(std::to_string(channels) + (type == ExrPixelType::Half ? " half" : " float"));
            FloatPicture p(width, height, channels);
            std::uint32_t bits = 12345;
            for (std::size_t k = 0; k < p.samples.size(); ++k) {
                // A row holds width times channels samples, so dividing the sample index by that
                // gives the row.
                const std::size_t row = k / (static_cast<std::size_t>(width) * channels);
                bits = bits * 1664525u + 1013904223u;
                // Noise over every bit a channel stores (alpha, last, is a half).
                const bool halfChannel = type == ExrPixelType::Half || k % channels == static_cast<std::size_t>(channels - 1);
                std::uint16_t h = static_cast<std::uint16_t>(bits >> 16);
                // An exponent of all ones means infinity or NaN. Clearing its lowest bit makes the
                // number finite: 0x7c00 becomes 0x7800, which is 32768.
                if ((h & 0x7c00u) == 0x7c00u) h &= 0xfbffu;  // no infinity, no NaN
                // A half channel gets a value that is already an exact half, so its bits reach the
                // file unrounded. For a float channel the mask clears the top two bits, which
                // keeps the value from 0 to just under 2.
                const float noise = halfChannel ? static_cast<float>(std::bit_cast<half>(h))
                                                : std::bit_cast<float>((bits >> 1) & 0x3fffffffu);
                p.samples[k] = row >= 16 && row < 32 ? noise : row >= 40 ? 0.0f : static_cast<float>(k % 97) / 64.0f;
            }
            const std::vector<ExrAttribute> attributes = {{"nebrix.step", 7}, {"nebrix.source", std::string("a.png")}};
            const ExrSettings settings{type, ExrCompression::Zip, 24};
            ASSERT_FALSE(writeExr(dir / "ours.exr", p, attributes, settings));

            // The reference file: the same size, attributes, frame rate and channels, written by
            // the library itself. Any setting that differed would break the header comparison
            // below.
            Imf::Header header(width, height);
            header.compression() = Imf::ZIP_COMPRESSION;
            Imf::addFramesPerSecond(header, Imf::Rational(24, 1));
            header.insert("nebrix.step", Imf::IntAttribute(7));
            header.insert("nebrix.source", Imf::StringAttribute("a.png"));
            static const char* const names[2][4] = {{"Y", "A"}, {"R", "G", "B", "A"}};
            // A library slice points at samples in the type it declares, so the half channels need
            // a converted copy of the whole picture.
            std::vector<half> halves(p.samples.begin(), p.samples.end());
            Imf::FrameBuffer frame;
            for (int c = 0; c < channels; ++c) {
                // channels / 4 is 0 for two channels and 1 for four, which picks the row of names.
                const char* name = names[channels / 4][c];
                const bool asHalf = type == ExrPixelType::Half || std::strcmp(name, "A") == 0;
                header.channels().insert(name, Imf::Channel(asHalf ? Imf::HALF : Imf::FLOAT));
                const std::size_t size = asHalf ? sizeof(half) : sizeof(float);
                char* base = asHalf ? reinterpret_cast<char*>(halves.data() + c) : reinterpret_cast<char*>(p.samples.data() + c);
                // Both buffers are interleaved, so the next pixel of a channel is a whole pixel
                // away and the next row a whole picture row away.
                frame.insert(name, Imf::Slice(asHalf ? Imf::HALF : Imf::FLOAT, base, size * channels, size * channels * width));
            }
            {
                // The inner scope matters: the library completes the offset table when the file
                // object is destroyed, and the bytes are read right after.
                Imf::OutputFile file((dir / "theirs.exr").c_str(), header, 0);
                file.setFrameBuffer(frame);
                file.writePixels(height);
            }
            const std::string ours = fileBytes(dir / "ours.exr"), theirs = fileBytes(dir / "theirs.exr");
            const std::size_t end = headerEnd(theirs);
            // Must hold before going on, because the end found in the library's file is used to
            // find the offset table in both.
            ASSERT_EQ(ours.substr(0, end), theirs.substr(0, end));
            const int blocks = (height + 15) / 16;
            bool stored = false;
            for (int b = 0; b < blocks; ++b) {
                // Each table entry is 8 bytes and points to a block: its first row in 4 bytes, its
                // data size in 4, then the data. The two offsets may differ, since the two deflate
                // results need not be equally long.
                const std::size_t a = readLittle(ours, end + 8 * b, 8), t = readLittle(theirs, end + 8 * b, 8);
                EXPECT_EQ(readLittle(ours, a, 4), static_cast<std::uint64_t>(16 * b));
                EXPECT_EQ(readLittle(ours, a, 4), readLittle(theirs, t, 4));
                const std::size_t rawSize = readLittle(theirs, t + 4, 4);
                // Bytes the block takes uncompressed. In float mode all channels but alpha take 4
                // bytes and alpha 2, so four channels need 14 a pixel and a full block 16 x 37 x
                // 14 = 8288.
                const std::size_t full = static_cast<std::size_t>(std::min(16, height - 16 * b)) * width *
                                         (type == ExrPixelType::Half ? 2 * channels : 4 * (channels - 1) + 2);
                // A size equal to the uncompressed one marks a block the library stored as it was.
                // Only then are the bytes compared; deflated blocks are judged by the samples read
                // back at the end.
                if (rawSize == full) {
                    stored = true;
                    EXPECT_EQ(ours.substr(a + 4, 4 + full), theirs.substr(t + 4, 4 + full)) << "block " << b;
                }
                if (b + 1 == blocks) {
                    // The last block must end exactly where the file does: its offset, 8 bytes of
                    // row and size, and its data.
                    EXPECT_EQ(ours.size(), a + 8 + readLittle(ours, a + 4, 4));
                }
            }
            // Makes sure the noise did produce a stored block, as otherwise the byte comparison
            // above would never have run.
            EXPECT_TRUE(stored);
            EXPECT_EQ(test::readExr(dir / "ours.exr").channels, test::readExr(dir / "theirs.exr").channels);
        }
}

// Indexing is unchecked here, so the caller must first make sure that 8 bytes follow the position.
// Building the number by shifts gives the same result on a host of either byte order.
double readDouble(const std::string& bytes, std::size_t at) {
    std::uint64_t bits = 0;
    for (int b = 0; b < 8; ++b) bits |= std::uint64_t(static_cast<unsigned char>(bytes[at + b])) << (8 * b);
    return std::bit_cast<double>(bits);
}

TEST(Npy, InteriorTopRowFirstWithAVersionOneHeader) {
    TempDir dir;
    // N = 2: cells (i, j) hold 10 j + i; the ring must not appear.
    const std::int32_t N = 2;
    // (N + 2) squared is 16 cells. The ring around the interior stays at -1, so any ring cell in
    // the output is recognised.
    std::vector<double> field(16, -1.0);
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= N; ++i) field[static_cast<std::size_t>(i + j * (N + 2))] = 10 * j + i;
    ASSERT_FALSE(writeInteriorNpy(dir / "d.npy", field, N));
    const std::string bytes = test::readFile(dir / "d.npy");
    ASSERT_GE(bytes.size(), 10u);
    // The length is given because the text ends in a zero byte, at which a plain C string would
    // stop.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    const std::size_t headerLength = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
    // The 10 bytes before the header and the header together fill whole blocks of 64, so the data
    // starts on a multiple of 64.
    EXPECT_EQ((10 + headerLength) % 64, 0u);
    const std::string header = bytes.substr(10, headerLength);
    // rfind from position 0 can match only at the start, so this tests for a prefix and leaves the
    // padding after it open.
    EXPECT_EQ(header.rfind("{'descr': '<f8', 'fortran_order': False, 'shape': (2, 2), }", 0), 0u) << header;
    EXPECT_EQ(header.back(), '\n');
    // Four doubles and nothing more; this also covers the unchecked reads below.
    ASSERT_EQ(bytes.size(), 10 + headerLength + 4 * 8);
    std::vector<double> values;
    for (std::size_t k = 0; k < 4; ++k) values.push_back(readDouble(bytes, 10 + headerLength + 8 * k));
    EXPECT_EQ(values, (std::vector<double>{21, 22, 11, 12}));  // row j = 2 first

    // N = 0 has an empty interior; a field of the wrong size is refused.
    ASSERT_FALSE(writeInteriorNpy(dir / "empty.npy", std::vector<double>(4, 0.0), 0));
    EXPECT_NE(test::readFile(dir / "empty.npy").find("'shape': (0, 0)"), std::string::npos);
    // One short of the 16 values that N = 2 needs.
    EXPECT_TRUE(writeInteriorNpy(dir / "bad.npy", std::vector<double>(15, 0.0), 2));
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.npy"));
}

TEST(Npy, ReadsBackWhatItWritesAndRefusesOtherArrays) {
    const std::vector<double> values = {1.5, -0.0, 1e300, 4.0, 5.0, 6.25};
    const std::string good = encodeNpy(values.data(), 2, 3);
    std::int64_t rows = 0, cols = 0;
    std::vector<double> read;
    ASSERT_EQ(decodeNpy(good, rows, cols, read), std::nullopt);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(cols, 3);
    EXPECT_EQ(read, values);

    // Works on a copy, so the good array serves every case. A text that is not found makes replace
    // throw rather than pass the array on unchanged.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string bytes = good;
        bytes.replace(bytes.find(from), from.size(), to);
        return bytes;
    };
    // One value is 8 bytes, so the cut and the padded array miss the declared shape by exactly
    // one. 'True ' and '(6,)  ' carry blanks to keep the length of what they replace, so the
    // header length still fits and only the changed entry can be the reason for refusal.
    const struct {
        const char* what;
        std::string bytes;
    } refused[] = {
        {"empty", ""},
        {"not npy", "PK\x03\x04 a zip file, not an array"},
        {"header cut short", good.substr(0, 20)},
        {"one value missing", good.substr(0, good.size() - 8)},
        {"one value too many", good + std::string(8, '\0')},
        {"float32", replaced("<f8", "<f4")},
        {"big-endian", replaced("<f8", ">f8")},
        {"Fortran order", replaced("False", "True ")},
        {"one dimension", replaced("(2, 3)", "(6,)  ")},
        {"three dimensions", replaced("(2, 3)", "(1,2,3)")},
        {"a huge shape", replaced("(2, 3)", "(999999999999, 3)")},
    };
    for (const auto& c : refused) EXPECT_NE(decodeNpy(c.bytes, rows, cols, read), std::nullopt) << c.what;
}

}  // namespace
}  // namespace nebrix
