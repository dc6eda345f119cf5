// Any bytes as a TIFF picture, through both readings libtiff serves: the grey
// levels and the colour samples. Neither may crash, read out of bounds or
// leak; a decoded picture must give as many rows as it declared, each of
// levels 0..255, and colour samples 0..1 with cover 0..255. The first byte
// picks the pixel limit, so that the refusal of large pictures is tried
// too. Built with src/io on its include path: the row sinks are the io
// library's own.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "picture_dispatch.hpp"

namespace {

using namespace nebrix;

class GreyCheck : public LumaRows {
public:
    void begin(int width, int height) override {
        if (width <= 0 || height <= 0 || begun_) std::abort();
        begun_ = true;
        width_ = width;
        height_ = height;
    }
    void row(const double* levels) override {
        if (!begun_ || ++rows_ > height_) std::abort();
        for (int x = 0; x < width_; ++x)
            if (!(levels[x] >= 0.0 && levels[x] <= 255.0)) std::abort();
    }
    bool complete() const { return begun_ && rows_ == height_; }

private:
    bool begun_ = false;
    int width_ = 0, height_ = 0, rows_ = 0;
};

class ColourCheck : public ColourRows {
public:
    std::optional<std::string> begin(int width, int height, const ColourLayout& layout) override {
        if (width <= 0 || height <= 0 || begun_ || (layout.channels != 3 && layout.channels != 4)) std::abort();
        begun_ = true;
        width_ = width;
        height_ = height;
        channels_ = layout.channels;
        return std::nullopt;
    }
    void row(const float* samples, const double* cover) override {
        if (!begun_ || ++rows_ > height_) std::abort();
        for (int k = 0; k < width_ * channels_; ++k)
            if (!(samples[k] >= 0.0f && samples[k] <= 1.0f)) std::abort();
        if (cover)
            for (int x = 0; x < width_; ++x)
                if (!(cover[x] >= 0.0 && cover[x] <= 255.0)) std::abort();
    }
    bool complete() const { return begun_ && rows_ == height_; }

private:
    bool begun_ = false;
    int width_ = 0, height_ = 0, channels_ = 0, rows_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Up to a million pixels: larger pictures take the same paths, slower.
    const std::int64_t maxPixels = std::int64_t{1} << (10 + data[0] % 11);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    GreyCheck grey;
    if (!decodeRows(bytes, PictureFormat::Tiff, grey, nullptr, maxPixels) && !grey.complete()) std::abort();
    ColourCheck colour;
    if (!decodeColourRows(bytes, PictureFormat::Tiff, colour, nullptr, maxPixels) && !colour.complete()) std::abort();
    return 0;
}
