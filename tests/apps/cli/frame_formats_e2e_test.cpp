// nebrix-render's frame formats, sequence names and NumPy dumps, end to end:
// each frame read back by its format's own library.
#include <gtest/gtest.h>

#include <ImfIntAttribute.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <half.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "frame_readers.hpp"
#include "nebrix/outputs/video_pipe.hpp"
#include "render_process.hpp"

namespace nebrix::cli {
namespace {

using test::RunResult;
using test::runRender;
using test::TempDir;
using Args = std::vector<std::string>;

// The interior of a .npy dump, row 0 at the top.
std::vector<double> readNpy(const std::string& path) {
    const std::string bytes = test::readFile(path);
    if (bytes.size() < 10) return {};
    const std::size_t start = 10 + (static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8);
    std::vector<double> values((bytes.size() - start) / 8);
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::uint64_t bits = 0;
        for (int b = 0; b < 8; ++b) bits |= std::uint64_t(static_cast<unsigned char>(bytes[start + 8 * k + b])) << (8 * b);
        values[k] = std::bit_cast<double>(bits);
    }
    return values;
}

std::uint16_t level(double density, double top) {
    return static_cast<std::uint16_t>(std::floor(std::clamp(density, 0.0, 1.0) * top + 0.5));
}

class FrameFormats : public ::testing::Test {
protected:
    void SetUp() override {
        // N = 2, drawn at 2 x 2 so each pixel is a cell. The target has more
        // mass, so the source is scaled up at the start: 0, a mid value and
        // two cells above 1.
        test::writeFile(dir / "s.raw", std::string("\x00\x40\x90\xff", 4));
        test::writeFile(dir / "t.raw", std::string("\xff\xff\xff\xff", 4));
    }
    Args tiny(Args more) const {
        Args args = {"--N", "2", "--source", dir / "s.raw", "--target", dir / "t.raw", "--steps", "0", "--size", "2x2",
                     "--quiet"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // The densities of the frame, from a .npy dump of the same start.
    std::vector<double> density() {
        const RunResult r = runRender(tiny({"--dump-density", dir / "d.npy"}));
        EXPECT_EQ(r.status, 0) << r.err;
        return readNpy(dir / "d.npy");
    }
    TempDir dir;
};

TEST_F(FrameFormats, EachFormatHoldsTheDensityItPromises) {
    const std::vector<double> d = density();
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0], 0.0);
    EXPECT_GT(d[1], 0.2);
    EXPECT_LT(d[1], 0.9);
    EXPECT_GT(d[2], 1.0);
    EXPECT_GT(d[3], 1.0);

    // exr: Y is the unclamped density as a half (or a float when asked),
    // A the clamped one as a half; DWAA is lossy, the others are not.
    const struct {
        Args options;
        Imf::PixelType type;
        Imf::Compression compression;
    } exrCases[] = {
        {{}, Imf::HALF, Imf::ZIP_COMPRESSION},
        {{"--exr-type", "float"}, Imf::FLOAT, Imf::ZIP_COMPRESSION},
        {{"--exr-compression", "piz"}, Imf::HALF, Imf::PIZ_COMPRESSION},
        {{"--exr-type", "FLOAT", "--exr-compression", "none"}, Imf::FLOAT, Imf::NO_COMPRESSION},
        {{"--exr-compression", "dwaa"}, Imf::HALF, Imf::DWAA_COMPRESSION},
    };
    RunResult r;
    for (const auto& c : exrCases) {
        Args options = {"--out", dir / "exr", "--format", "exr", "--overwrite", "--fps", "24"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        r = runRender(tiny(options));
        ASSERT_EQ(r.status, 0) << r.err;
        Imf::Header header;
        const auto exr = test::readExr(dir / "exr/frame_000000.exr", &header);
        ASSERT_EQ(exr.channels.size(), 2u);
        EXPECT_EQ(exr.types.at("Y"), c.type);
        EXPECT_EQ(exr.types.at("A"), Imf::HALF);
        EXPECT_EQ(exr.compression, c.compression);
        for (std::size_t k = 0; k < 4; ++k) {
            const float y = c.type == Imf::HALF ? static_cast<float>(half(static_cast<float>(d[k]))) : static_cast<float>(d[k]);
            if (c.compression == Imf::DWAA_COMPRESSION) EXPECT_NEAR(exr.channels.at("Y")[k], y, 0.01 * (1 + y)) << k;
            else EXPECT_EQ(exr.channels.at("Y")[k], y) << k;
            EXPECT_EQ(exr.channels.at("A")[k], static_cast<float>(half(static_cast<float>(std::min(d[k], 1.0))))) << k;
        }
        EXPECT_EQ(header.typedAttribute<Imf::IntAttribute>("nebrix.step").value(), 0);
        EXPECT_EQ(header.typedAttribute<Imf::IntAttribute>("nebrix.N").value(), 2);
        EXPECT_EQ(header.typedAttribute<Imf::StringAttribute>("nebrix.source").value(), "../s.raw");
        EXPECT_EQ(header.typedAttribute<Imf::StringAttribute>("nebrix.gathering").value(), "literal");
        ASSERT_TRUE(Imf::hasFramesPerSecond(header));
        EXPECT_EQ(Imf::framesPerSecond(header), Imf::Rational(24, 1));
    }

    // From a scene file: its pictures as the resolved scene beside the
    // frames names them, its solver modes.
    test::writeFile(dir / "scene.toml", "N = 2\nsteps = 0\n[solver]\nvf = 1.0\nvd = 0.5\nvg = 0.0\nsigma = 1.5\n"
                                        "dt = 0.001\ngathering = \"sharp\"\n[source]\npicture = \"s.raw\"\n"
                                        "[[targets]]\npicture = \"t.raw\"\n[render]\nsize = \"2x2\"\n");
    r = runRender({"--config", dir / "scene.toml", "--out", dir / "scene-exr", "--format", "exr", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    Imf::Header header;
    test::readExr(dir / "scene-exr/frame_000000.exr", &header);
    EXPECT_EQ(header.typedAttribute<Imf::StringAttribute>("nebrix.source").value(), "../s.raw");
    EXPECT_EQ(header.typedAttribute<Imf::StringAttribute>("nebrix.target").value(), "../t.raw");
    EXPECT_EQ(header.typedAttribute<Imf::StringAttribute>("nebrix.gathering").value(), "sharp");
    EXPECT_EQ(Imf::framesPerSecond(header), Imf::Rational(30, 1));

    // png16 --alpha: white, straight alpha = clamped density in 16 bits.
    r = runRender(tiny({"--out", dir / "p16", "--format", "png16", "--alpha"}));
    ASSERT_EQ(r.status, 0) << r.err;
    auto png = test::readPngSamples(dir / "p16/frame_000000.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.bitDepth, 16);
    ASSERT_EQ(png.channels, 2);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(png.samples[2 * k], 65535);
        EXPECT_EQ(png.samples[2 * k + 1], level(d[k], 65535)) << k;
    }

    // png16 without alpha: 16-bit grey over black.
    r = runRender(tiny({"--out", dir / "g16", "--format", "png16"}));
    ASSERT_EQ(r.status, 0) << r.err;
    png = test::readPngSamples(dir / "g16/frame_000000.png");
    ASSERT_EQ(png.channels, 1);
    EXPECT_EQ(png.samples, (std::vector<std::uint16_t>{level(d[0], 65535), level(d[1], 65535), 65535, 65535}));

    // png --alpha --color: 8-bit RGBA, the colour everywhere.
    r = runRender(tiny({"--out", dir / "rgba", "--alpha", "--color", "#FF8000"}));
    ASSERT_EQ(r.status, 0) << r.err;
    png = test::readPngSamples(dir / "rgba/frame_000000.png");
    EXPECT_EQ(png.bitDepth, 8);
    ASSERT_EQ(png.channels, 4);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(std::vector<std::uint16_t>(png.samples.begin() + 4 * k, png.samples.begin() + 4 * k + 3),
                  (std::vector<std::uint16_t>{255, 128, 0}));
        EXPECT_EQ(png.samples[4 * k + 3], level(d[k], 255)) << k;
    }
}

TEST_F(FrameFormats, SequenceNamesAndStartNumbers) {
    const struct {
        Args options;
        std::vector<std::string> names;
        int bitDepth;  // 0 for EXR
    } cases[] = {
        {{"--name", "smoke.####.exr", "--start-number", "1001"}, {"smoke.1001.exr", "smoke.1002.exr", "smoke.1003.exr"}, 0},
        {{"--name", "smoke_%03d.png", "--format", "png16"}, {"smoke_000.png", "smoke_001.png", "smoke_002.png"}, 16},
        {{"--format", "exr", "--start-number", "7"}, {"frame_000007.exr", "frame_000008.exr", "frame_000009.exr"}, 0},
        {{"--name", "x#.png", "--start-number", "9"}, {"x10.png", "x11.png", "x9.png"}, 8},
    };
    int run = 0;
    for (const auto& c : cases) {
        const std::string out = dir / ("run" + std::to_string(run++));
        SCOPED_TRACE(out);
        Args args = {"--steps", "20", "--every", "10", "--size", "8x8", "--out", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = runRender(tiny(args));
        ASSERT_EQ(r.status, 0) << r.err;
        // The folder also holds the run's resolved scene.
        std::vector<std::string> names = c.names;
        names.push_back("scene.toml");
        std::sort(names.begin(), names.end());
        ASSERT_EQ(test::listFolder(out), names);
        for (const auto& name : c.names) {
            if (c.bitDepth == 0) EXPECT_EQ(test::readExr(out + "/" + name).width, 8);
            else EXPECT_EQ(test::readPngSamples(out + "/" + name).bitDepth, c.bitDepth);
        }
    }
}

TEST_F(FrameFormats, AnEarlierSequenceIsRefusedOrReplacedButOtherFilesStay) {
    const Args first = tiny({"--steps", "10", "--every", "5", "--out", dir / "f", "--name", "s.####.exr"});
    ASSERT_EQ(runRender(first).status, 0);
    test::writeFile(dir / "f/s.0001.png", "not a frame of this sequence");
    test::writeFile(dir / "f/notes.txt", "mine");
    RunResult r = runRender(first);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("already holds frames of an earlier run (s.0000.exr"), std::string::npos) << r.err;

    // A shorter run replaces only the frames it writes; the earlier run's
    // last frame, which it does not write, stays and is pointed out.
    Args again = tiny({"--steps", "5", "--every", "5", "--out", dir / "f", "--name", "s.####.exr", "--overwrite"});
    r = runRender(again);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::listFolder(dir / "f"),
              (std::vector<std::string>{"notes.txt", "s.0000.exr", "s.0001.exr", "s.0001.png", "s.0002.exr",
                                        "scene.toml"}));
    EXPECT_NE(r.err.find("still holds s.0002.exr"), std::string::npos) << r.err;
}

TEST_F(FrameFormats, BadOptionsAreRefusedWithStatusTwoAndNothingWritten) {
    const struct {
        Args options;
        const char* message;
    } cases[] = {
        {{"--out", "@f", "--name", "smoke.exr"}, "no frame number field"},
        {{"--out", "@f", "--name", "a##b##.png"}, "more than one frame number field"},
        {{"--out", "@f", "--name", "sub/####.png"}, "file name inside the --out folder"},
        {{"--out", "@f", "--name", "s.%4d.png"}, "pad the frame number with zeros"},
        {{"--out", "@f", "--name", "s.%s.png"}, "only %d and %0Nd"},
        {{"--out", "@f", "--name", "s.####.tif"}, "must end in .png or .exr"},
        {{"--out", "@f", "--name", "s.####.png", "--format", "exr"}, "must end in .exr for --format exr"},
        {{"--out", "@f", "--format", "tiff"}, "--format must be png, png16 or exr"},
        {{"--out", "@f", "--format", "exr", "--exr-type", "double"}, "--exr-type must be half or float"},
        {{"--out", "@f", "--format", "exr", "--exr-compression", "b44"}, "--exr-compression must be zip, piz"},
        {{"--out", "@f", "--exr-compression", "zip"}, "is for OpenEXR frames"},
        {{"--out", "@f", "--color", "orange"}, "--color must be a colour"},
        {{"--out", "@f", "--start-number", "-1"}, "--start-number must be 0"},
        {{"--alpha"}, "give --out"},
        {{"--name", "s.####.exr"}, "give --out"},
        // An output that a frame would overwrite (g exists, so only the names clash).
        {{"--out", "@g", "--name", "s.####.png", "--contact-sheet", "@g/s.0000.png"}, "has the name of a frame"},
        {{"--out", "@g", "--name", "s.####.png", "--plot", "@g/../g/s.12345.png"}, "has the name of a frame"},
    };
    std::filesystem::create_directory(dir / "g");
    for (const auto& c : cases) {
        Args options;
        for (const auto& o : c.options) options.push_back(o[0] == '@' ? dir / o.substr(1) : o);
        const RunResult r = runRender(tiny(options));
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(test::listFolder(dir.path().string()), (std::vector<std::string>{"g", "s.raw", "t.raw"}));
    EXPECT_TRUE(test::listFolder(dir / "g").empty());
}

TEST_F(FrameFormats, TheVideoTakesTheGreyFramesWhateverTheirNames) {
    // A stand-in for ffmpeg that keeps what it is piped: the video file
    // then holds the raw grey frames. The output comes as a file: URL, which
    // ffmpeg reads as the plain path.
    std::filesystem::create_directories(dir / "bin");
    test::writeFile(dir / "bin/ffmpeg", "#!/bin/sh\nfor a; do out=$a; done\ncat > \"${out#file:}\"\n");
    std::filesystem::permissions(dir / "bin/ffmpeg", std::filesystem::perms::owner_all);
    const RunResult r = runRender(tiny({"--steps", "20", "--every", "10", "--size", "6x4", "--out", dir / "f", "--name",
                                        "smoke.####.exr", "--start-number", "1001", "--video", dir / "v.mp4"}),
                                  {"", {{"PATH", dir / "bin:/usr/bin:/bin"}}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::readFile(dir / "v.mp4").size(), 3u * 6 * 4);
    EXPECT_EQ(test::listFolder(dir / "f"),
              (std::vector<std::string>{"scene.toml", "smoke.1001.exr", "smoke.1002.exr", "smoke.1003.exr"}));
}

TEST_F(FrameFormats, ARealVideoFromANamedSequence) {
    if (findExecutable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
    const RunResult r = runRender(tiny({"--steps", "20", "--every", "2", "--size", "32x32", "--out", dir / "f",
                                        "--name", "smoke.%04d.png", "--format", "png16", "--alpha", "--video",
                                        dir / "v.mp4"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(std::filesystem::file_size(dir / "v.mp4"), 100u);
    // The run's resolved scene sorts first; the frames follow.
    EXPECT_EQ(test::listFolder(dir / "f").at(1), "smoke.0000.png");
}

TEST_F(FrameFormats, VideosAreInTheSmokesColourWithAlphaWhereTheFormatKeepsIt) {
    const std::string ffmpeg = findExecutable("ffmpeg"), ffprobe = findExecutable("ffprobe");
    if (ffmpeg.empty() || ffprobe.empty()) GTEST_SKIP() << "ffmpeg is not installed";
    // The tiny field drawn at 16 x 16: clear where the density is 0, fully
    // opaque where it is above 1.
    const struct {
        const char* name;
        const char* codec;
        bool alpha;
        Args decoder;  // VP9's alpha comes back only through libvpx
    } cases[] = {
        {"v.webm", "vp9", true, {"-c:v", "libvpx-vp9"}},
        {"v.mov", "prores", true, {}},
        {"v.mp4", "h264", false, {}},
        {"v.gif", "gif", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string video = dir / c.name;
        const RunResult r = runRender(tiny({"--size", "16x16", "--video", video, "--alpha", "--color", "ff8000"}));
        ASSERT_EQ(r.status, 0) << r.err;
        const RunResult probe = test::runProgram(
            ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=codec_name,color_space,color_primaries,color_transfer,color_range:stream_tags=alpha_mode",
                      "-of", "default=noprint_wrappers=1", video});
        ASSERT_EQ(probe.status, 0) << probe.err;
        EXPECT_NE(probe.out.find("codec_name=" + std::string(c.codec)), std::string::npos) << probe.out;
        if (std::string(c.codec) != "gif") {
            for (const char* tag : {"color_space=bt709", "color_primaries=bt709", "color_transfer=bt709", "color_range=tv"})
                EXPECT_NE(probe.out.find(tag), std::string::npos) << tag << " in " << probe.out;
        }
        Args decode = {"-v", "error"};
        decode.insert(decode.end(), c.decoder.begin(), c.decoder.end());
        decode.insert(decode.end(), {"-i", video, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
        const RunResult pixels = test::runProgram(ffmpeg, decode);
        ASSERT_EQ(pixels.status, 0) << pixels.err;
        ASSERT_EQ(pixels.out.size(), 16u * 16 * 4);
        auto at = [&](std::size_t k, int channel) { return static_cast<unsigned char>(pixels.out[4 * k + channel]); };
        std::size_t brightest = 0;
        int clear = 255, opaque = 0;
        for (std::size_t k = 0; k < 256; ++k) {
            clear = std::min<int>(clear, at(k, 3));
            opaque = std::max<int>(opaque, at(k, 3));
            if (at(k, 0) > at(brightest, 0)) brightest = k;
        }
        if (c.alpha) {
            EXPECT_LE(clear, 8);
            EXPECT_GE(opaque, 247);
            // Straight alpha: the colour itself, ff8000, within the codec's rounding.
            EXPECT_NEAR(at(brightest, 0), 255, 8);
            EXPECT_NEAR(at(brightest, 1), 128, 8);
            EXPECT_NEAR(at(brightest, 2), 0, 8);
        } else {
            // The colour times the density over black: orange, not grey
            // (4:2:0 chroma blurs it a little on so small a picture).
            EXPECT_EQ(clear, 255);
            EXPECT_GE(at(brightest, 0), 150);
            EXPECT_NEAR(at(brightest, 1), at(brightest, 0) * 128 / 255, 14);
            EXPECT_LE(at(brightest, 2), 16);
        }
    }
}

// Colour frames composite alike: a 16-bit PNG with straight sRGB and its
// alpha, made linear and premultiplied, is the EXR frame of the same step
// (within half-float rounding), where the smoke is at most 1 dense.
TEST_F(FrameFormats, ColourExrFramesCompositeAsThePngsShow) {
    // A 16 x 16 PPM of four coloured blocks; the target, a smaller white
    // square, is the one scaled to the source's mass, so the source keeps
    // its levels (below 1).
    std::string ppm = "P6\n16 16\n255\n";
    const unsigned char blocks[4][3] = {{230, 40, 20}, {30, 200, 60}, {40, 60, 220}, {200, 200, 40}};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 2 && x < 14 && y >= 2 && y < 14;
            const unsigned char* c = blocks[(y < 8 ? 0 : 2) + (x < 8 ? 0 : 1)];
            for (int k = 0; k < 3; ++k) ppm += static_cast<char>(inside ? c[k] : 0);
        }
    test::writeFile(dir / "colours.ppm", ppm);
    std::string square(16 * 16, '\0');
    for (int y = 6; y < 10; ++y)
        for (int x = 6; x < 10; ++x) square[static_cast<std::size_t>(y * 16 + x)] = '\xff';
    test::writeFile(dir / "square.raw", square);
    auto run = [&](const std::string& folder, Args format) {
        Args args = {"--N", "16", "--source", dir / "colours.ppm", "--target", dir / "square.raw", "--colors", "carry",
                     "--steps", "0", "--size", "32x32", "--out", dir / folder, "-q"};
        args.insert(args.end(), format.begin(), format.end());
        const RunResult r = runRender(args);
        EXPECT_EQ(r.status, 0) << r.err;
    };
    run("png", {"--format", "png16", "--alpha"});
    run("exr", {"--format", "exr"});
    const test::PngSamples png = test::readPngSamples(dir / "png/frame_000000.png");
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.channels, 4);
    ASSERT_EQ(png.bitDepth, 16);
    const auto exr = test::readExr(dir / "exr/frame_000000.exr");
    ASSERT_EQ(exr.channels.size(), 4u);
    auto linear = [](double s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); };
    int coloured = 0;
    for (std::size_t p = 0; p < 32 * 32; ++p) {
        const double alpha = png.samples[4 * p + 3] / 65535.0;
        EXPECT_NEAR(exr.channels.at("A")[p], alpha, 1e-3) << p;
        const char* names[] = {"R", "G", "B"};
        for (int c = 0; c < 3; ++c) {
            const double premultiplied = linear(png.samples[4 * p + static_cast<std::size_t>(c)] / 65535.0) * alpha;
            const double fromExr = exr.channels.at(names[c])[p];
            EXPECT_NEAR(fromExr, premultiplied, 1e-3 * (1.0 + premultiplied)) << p << " " << names[c];
        }
        if (alpha > 0.1) ++coloured;
    }
    EXPECT_GT(coloured, 400);
}

}  // namespace
}  // namespace nebrix::cli
