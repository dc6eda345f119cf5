#pragma once
// Pictures with more than one 8-bit grey channel, for frames that go to a
// compositor: 1 to 4 interleaved channels per pixel (grey, grey + alpha,
// RGB, RGBA) of 8-bit, 16-bit or float samples. Row 0 is the top row.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nebrix {

template <class Sample>
struct LayeredPicture {
    using value_type = Sample;

    int width = 0;
    int height = 0;
    int channels = 1;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    std::vector<Sample> samples;  // width * height * channels, pixel after pixel

    LayeredPicture() = default;
    LayeredPicture(int w, int h, int c)
        : width(w), height(h), channels(c),
          samples(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c)) {}
    bool hasAlpha() const { return channels == 2 || channels == 4; }
    bool hasColour() const { return channels >= 3; }
    Sample& at(int x, int y, int channel) { return samples[index(x, y, channel)]; }
    Sample at(int x, int y, int channel) const { return samples[index(x, y, channel)]; }

private:
    std::size_t index(int x, int y, int channel) const {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                   static_cast<std::size_t>(channels) +
               static_cast<std::size_t>(channel);
    }
};

using Picture8 = LayeredPicture<std::uint8_t>;
using Picture16 = LayeredPicture<std::uint16_t>;
// Samples in linear light, not limited to 0..1; alpha, when there is one,
// is premultiplied into the others (OpenEXR's convention).
using FloatPicture = LayeredPicture<float>;

}  // namespace nebrix
