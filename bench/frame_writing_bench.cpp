// Frames written per second at 512 x 512: drawing the density, encoding and
// writing the file through the atomic writer, for each frame format.
//
//   frame/png          8-bit grey (the default frames)
//   frame/png_alpha    8-bit grey + alpha
//   frame/png16        16-bit grey + alpha
//   frame/exr          OpenEXR: half Y and A, ZIP (the renderer's default)
//
// and each encoder alone in memory (encode/...), with the encoded size, and
// the drawing alone (draw/...).
//
// The field is a 128 x 128 run forty steps in, like the bundled scenes.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "nebrix/io/exr_file.hpp"
#include "nebrix/io/layered_png.hpp"
#include "nebrix/io/png_file.hpp"
#include "nebrix/render/frame_drawing.hpp"
#include "nebrix/render/layered_frames.hpp"
#include "nebrix/solver/smoke_solver.hpp"

namespace {

constexpr int kSide = 512;
constexpr std::int32_t kN = 128;

nebrix::RawImage disc(bool ring) {
    nebrix::RawImage image(static_cast<std::size_t>(kN) * kN);
    for (int r = 0; r < kN; ++r)
        for (int m = 0; m < kN; ++m) {
            const double dx = (m + 0.5) / kN - (ring ? 0.62 : 0.35), dy = (r + 0.5) / kN - 0.5;
            const double d = std::sqrt(dx * dx + dy * dy);
            image[static_cast<std::size_t>(r) * kN + m] =
                ring ? (std::fabs(d - 0.22) < 0.06 ? 220.0 : 0.0) : (d < 0.25 ? std::floor(255.0 * (1 - d / 0.25)) : 0.0);
        }
    return image;
}

const std::vector<double>& field() {
    static const std::vector<double> density = [] {
        nebrix::SmokeSolver solver(kN, 3.0, 0.8, 0.0, 2.0, 0.0005, disc(false), disc(true));
        for (int k = 0; k < 40; ++k) solver.step(false);
        return solver.density;
    }();
    return density;
}

std::string folder() {
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "nebrix-frames-bench.XXXXXX").string();
        return std::string(::mkdtemp(pattern.data()));
    }();
    return path;
}

template <class Write>
void frames(benchmark::State& state, Write write) {
    const auto& d = field();
    const std::string path = folder() + "/frame";
    for (auto _ : state)
        if (auto why = write(d, path)) state.SkipWithError(why->c_str());
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove(path);
}

void png(benchmark::State& state) {
    frames(state, [](const auto& d, const std::string& path) {
        return nebrix::writePng(path, nebrix::drawDensity(d, kN, kSide, kSide));
    });
}

void pngAlpha(benchmark::State& state) {
    frames(state, [](const auto& d, const std::string& path) {
        return nebrix::writeLayeredPng(path, nebrix::drawDensity8(d, kN, kSide, kSide, {true, {255, 255, 255}}));
    });
}

void png16(benchmark::State& state) {
    frames(state, [](const auto& d, const std::string& path) {
        return nebrix::writeLayeredPng(path, nebrix::drawDensity16(d, kN, kSide, kSide, {true, {255, 255, 255}}));
    });
}

void exr(benchmark::State& state) {
    frames(state, [](const auto& d, const std::string& path) {
        return nebrix::writeExr(path, nebrix::drawDensityFloat(d, kN, kSide, kSide, {true, {255, 255, 255}}),
                                {{"nebrix.step", 40}}, {nebrix::ExrPixelType::Half, nebrix::ExrCompression::Zip, 24});
    });
}

// Encoding alone, in memory, with the encoded size as a counter: what the
// frames' thread spends per frame besides drawing and writing.
template <class Encode>
void encoded(benchmark::State& state, Encode encode) {
    const auto& d = field();
    std::string bytes;
    for (auto _ : state)
        if (auto why = encode(d, bytes)) state.SkipWithError(why->c_str());
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

// The grey frames' encoder before they moved to libpng (stb, zlib level 8).
void encodePngStb(benchmark::State& state) {
    const auto& d = field();
    const nebrix::GreyPicture grey = nebrix::drawDensity(d, kN, kSide, kSide);
    for (auto _ : state)
        if (auto why = nebrix::writePng("/dev/null", grey)) state.SkipWithError(why->c_str());
}

void encodePng(benchmark::State& state) {
    const nebrix::GreyPicture grey = nebrix::drawDensity(field(), kN, kSide, kSide);
    nebrix::Picture8 plain(kSide, kSide, 1);
    plain.samples = grey.pixels;
    encoded(state, [&](const auto&, std::string& bytes) { return nebrix::encodeLayeredPng(plain, bytes); });
}

void encodeExr(benchmark::State& state, nebrix::ExrSettings settings, nebrix::FrameLook look) {
    const nebrix::FloatPicture picture = nebrix::drawDensityFloat(field(), kN, kSide, kSide, look);
    encoded(state, [&](const auto&, std::string& bytes) {
        return nebrix::encodeExr(picture, {{"nebrix.step", 40}}, bytes, settings);
    });
}

// Drawing alone: the float picture of an EXR frame (both readings of the
// density, grey and alpha) against the grey PNG frame's one reading.
void drawFloat(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(nebrix::drawDensityFloat(field(), kN, kSide, kSide, {true, {255, 255, 255}}));
}

void drawGrey(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nebrix::drawDensity(field(), kN, kSide, kSide));
}

}  // namespace

BENCHMARK(drawGrey)->Name("draw/grey")->Unit(benchmark::kMillisecond);
BENCHMARK(drawFloat)->Name("draw/float_ya")->Unit(benchmark::kMillisecond);
BENCHMARK(encodePngStb)->Name("encode/png_stb_level8")->Unit(benchmark::kMillisecond);
BENCHMARK(encodePng)->Name("encode/png_level1_up")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeExr, rgba_float_zip, {nebrix::ExrPixelType::Float, nebrix::ExrCompression::Zip, 0},
                  {true, {255, 128, 0}})
    ->Name("encode/exr_rgba_float_zip")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeExr, rgba_half_zip, {nebrix::ExrPixelType::Half, nebrix::ExrCompression::Zip, 0},
                  {true, {255, 128, 0}})
    ->Name("encode/exr_rgba_half_zip")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeExr, rgba_half_piz, {nebrix::ExrPixelType::Half, nebrix::ExrCompression::Piz, 0},
                  {true, {255, 128, 0}})
    ->Name("encode/exr_rgba_half_piz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeExr, rgba_half_dwaa, {nebrix::ExrPixelType::Half, nebrix::ExrCompression::Dwaa, 0},
                  {true, {255, 128, 0}})
    ->Name("encode/exr_rgba_half_dwaa")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeExr, ya_half_zip, {nebrix::ExrPixelType::Half, nebrix::ExrCompression::Zip, 0},
                  {true, {255, 255, 255}})
    ->Name("encode/exr_ya_half_zip")->Unit(benchmark::kMillisecond);

BENCHMARK(png)->Name("frame/png")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pngAlpha)->Name("frame/png_alpha")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(png16)->Name("frame/png16")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(exr)->Name("frame/exr")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
