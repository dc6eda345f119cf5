// Reading pictures for the solver: the grey and the colour reading of TIFFs
// in one deflated strip (which once took time quadratic in their rows) and
// in many strips, at the sizes a matte comes in.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "nebrix/io/colour_picture.hpp"
#include "nebrix/io/picture_import.hpp"

namespace {

// A picture of soft bands, written once to a file beside the others.
std::string tiffFile(int side, int channels, int bits, std::uint32_t rowsPerStrip) {
    // The name carries the process id and all four parameters, so neither another process nor a
    // differently shaped case picks up this file by mistake.
    const std::string path = "/tmp/nebrix-picture-bench-" + std::to_string(::getpid()) + "-" + std::to_string(side) +
                             "-" + std::to_string(channels) + "-" + std::to_string(bits) + "-" +
                             std::to_string(rowsPerStrip) + ".tif";
    if (::access(path.c_str(), R_OK) == 0) return path;
    TIFF* t = TIFFOpen(path.c_str(), "w8");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(side));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(side));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(channels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bits));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // A request above the picture's height is cut to the height, so 1u << 30 puts all rows in one
    // strip, while 16 rows a strip splits 4096 rows into 256 strips.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::min<std::uint32_t>(rowsPerStrip, std::uint32_t(side)));
    // RGB accounts for three samples, so the fourth has to be declared, here as alpha that the
    // colours are not multiplied by.
    if (channels == 4) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), extra);
    }
    std::vector<std::uint8_t> row(std::size_t(side) * channels * bits / 8);
    for (int y = 0; y < side; ++y) {
        // The cast wraps modulo 256, so the bands repeat every 1024 rows: y = 1024 gives 16 * 16 =
        // 256, which is 0 again. At 16 bits both bytes of a sample get the same value, because k /
        // 512 changes only at even offsets.
        for (std::size_t k = 0; k < row.size(); ++k) row[k] = static_cast<std::uint8_t>((y / 64) * 16 + k / 512);
        TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
    }
    // Closing writes out the last strip and the directory, without which the file could not be
    // read back.
    TIFFClose(t);
    return path;
}

// Arguments: side, channels, bits, rows a strip.
void BM_GreyTiff(benchmark::State& state) {
    // Made before the loop, so writing the file is not timed.
    const std::string path = tiffFile(int(state.range(0)), int(state.range(1)), int(state.range(2)),
                                      std::uint32_t(state.range(3)));
    for (auto _ : state) {
        // Declared inside the loop, so each pass starts from an empty image and its allocation
        // counts towards the time.
        nebrix::RawImage image;
        std::string description;
        if (auto why = nebrix::loadSolverImage("target", path, 256, image, description)) state.SkipWithError(why->c_str());
        benchmark::DoNotOptimize(image.data());
    }
    ::unlink(path.c_str());
}

// Takes the same arguments as the grey reading, so the two can be compared case by case,
// single-channel files included.
void BM_ColourTiff(benchmark::State& state) {
    const std::string path = tiffFile(int(state.range(0)), int(state.range(1)), int(state.range(2)),
                                      std::uint32_t(state.range(3)));
    for (auto _ : state) {
        nebrix::ColourImage image;
        std::string description;
        if (auto why = nebrix::loadSolverColourImage("target", path, 256, image, description))
            state.SkipWithError(why->c_str());
        benchmark::DoNotOptimize(image.red.data());
    }
    ::unlink(path.c_str());
}

// Starts with an arrow and has no semicolon, so that it chains onto BENCHMARK(...). Each picture
// shape comes as one strip and as strips of 16 rows, which isolates the cost of the strip layout.
#define NEBRIX_TIFF_CASES                                                                                              \
    ->Args({4096, 1, 8, 1u << 30})->Args({4096, 1, 8, 16})->Args({2048, 4, 16, 1u << 30})->Args({2048, 4, 16, 16})     \
        ->Unit(benchmark::kMillisecond)

BENCHMARK(BM_GreyTiff) NEBRIX_TIFF_CASES;
BENCHMARK(BM_ColourTiff) NEBRIX_TIFF_CASES;

}  // namespace

BENCHMARK_MAIN();
