// OpenEXR pictures through the OpenEXR library, from memory.
//
// A matte is what a compositor exports: the alpha channel when there is one,
// else the luminance Y, else the luminance of R, G and B (weighted by the
// file's chromaticities, Rec. 709 unless it says otherwise). Values are
// scene-referred floats, not clamped: 0 and below is no smoke, 1 and above
// is level 255, in between 255 times the value; NaN is no smoke.
#include <ImathBox.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfRgbaYca.h>
#include <ImfStandardAttributes.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "exr_decoder.hpp"
#include "nebrix/core/printable.hpp"

namespace nebrix {

namespace {

class MemoryStream : public Imf::IStream {
public:
    explicit MemoryStream(std::string_view bytes) : Imf::IStream("picture"), bytes_(bytes) {}
    bool read(char c[], int n) override {
        if (n < 0 || static_cast<std::uint64_t>(n) > bytes_.size() - at_)
            throw std::runtime_error("the file ends too early");
        std::memcpy(c, bytes_.data() + at_, static_cast<std::size_t>(n));
        at_ += static_cast<std::uint64_t>(n);
        return at_ < bytes_.size();
    }
    std::uint64_t tellg() override { return at_; }
    void seekg(std::uint64_t pos) override { at_ = std::min<std::uint64_t>(pos, bytes_.size()); }

private:
    std::string_view bytes_;
    std::uint64_t at_ = 0;
};

double level(float v) {
    if (!(v > 0.0f)) return 0.0;  // NaN too
    if (v >= 1.0f) return 255.0;
    return 255.0 * static_cast<double>(v);
}

std::uint32_t little32(std::string_view b, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(b[at])) | std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8 |
           std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 16 |
           std::uint32_t(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint64_t little64(std::string_view b, std::size_t at) {
    return std::uint64_t(little32(b, at)) | std::uint64_t(little32(b, at + 4)) << 32;
}

// Scan lines a block of each compression holds.
std::int64_t linesPerBlock(unsigned compression) {
    switch (compression) {
        case 0: case 1: case 2: return 1;      // none, RLE, ZIPS
        case 3: case 5: return 16;             // ZIP, PXR24
        case 4: case 6: case 7: case 8: return 32;  // PIZ, B44, B44A, DWAA
        case 9: return 256;                    // DWAB
        default: return 0;
    }
}

// What the file's own bytes say before the library is given them: every
// attribute fits in the file (the library takes the memory an attribute
// declares before it reads it, 2 GiB for a file of a kilobyte), and for a
// picture of scan lines every block of pixels the offset table points to
// lies within the file (the library reads a missing block as zeros).
// Returns why the file cannot be a whole picture, or nothing.
std::optional<std::string> checkExrFile(std::string_view b, std::int64_t maxPixels) {
    const auto cut = [&](const std::string& what) {
        return "the OpenEXR picture is cut short: " + what + " (the file holds " + std::to_string(b.size()) + " bytes)";
    };
    if (b.size() < 8) return cut("its header is incomplete");
    const std::uint32_t version = little32(b, 4);
    const bool tiled = (version & 0x200) != 0, deep = (version & 0x800) != 0, multipart = (version & 0x1000) != 0;
    std::size_t at = 8;
    bool single = !tiled && !deep && !multipart;
    std::int64_t width = 0, height = 0;
    unsigned compression = 0;
    bool haveWindow = false;
    // Headers (one, or one a part ended by an empty one), each a list of
    // attributes ended by an empty name.
    for (int part = 0;; ++part) {
        if (at >= b.size()) return cut("its header is incomplete");
        if (b[at] == '\0') {
            ++at;
            if (!multipart || part > 0) break;
            return std::string("the OpenEXR picture has no header");
        }
        for (;;) {
            if (at >= b.size()) return cut("its header is incomplete");
            if (b[at] == '\0') {
                ++at;
                break;
            }
            const std::size_t nameEnd = b.find('\0', at);
            if (nameEnd == std::string_view::npos) return cut("its header is incomplete");
            const std::size_t typeEnd = b.find('\0', nameEnd + 1);
            if (typeEnd == std::string_view::npos || typeEnd + 5 > b.size()) return cut("its header is incomplete");
            const std::string_view name = b.substr(at, nameEnd - at), type = b.substr(nameEnd + 1, typeEnd - nameEnd - 1);
            const std::uint32_t size = little32(b, typeEnd + 1);
            const std::size_t value = typeEnd + 5;
            if (size > b.size() - value)
                return cut("its header declares an attribute of " + std::to_string(size) + " bytes where " +
                           std::to_string(b.size() - value) + " are left");
            if (part == 0 && name == "dataWindow" && type == "box2i" && size == 16) {
                width = std::int64_t{static_cast<std::int32_t>(little32(b, value + 8))} -
                        static_cast<std::int32_t>(little32(b, value)) + 1;
                height = std::int64_t{static_cast<std::int32_t>(little32(b, value + 12))} -
                         static_cast<std::int32_t>(little32(b, value + 4)) + 1;
                haveWindow = true;
            }
            if (part == 0 && name == "compression" && size == 1) compression = static_cast<unsigned char>(b[value]);
            if (name == "type" && type == "string" && b.substr(value, size) != "scanlineimage") single = false;
            at = value + size;
        }
        if (!multipart) break;
    }
    if (haveWindow)
        if (auto why = checkPixelCount(width, height, maxPixels)) return why;
    const std::int64_t lines = linesPerBlock(compression);
    if (!single || !haveWindow || lines == 0 || height <= 0) return std::nullopt;  // the library's checks
    const std::uint64_t blocks = static_cast<std::uint64_t>((height + lines - 1) / lines);
    if (blocks > (b.size() - at) / 8) return cut("its table of " + std::to_string(blocks) + " blocks of pixels is missing");
    const std::uint64_t tableEnd = at + 8 * blocks;
    for (std::uint64_t k = 0; k < blocks; ++k) {
        const std::uint64_t offset = little64(b, static_cast<std::size_t>(at + 8 * k));
        // A block: its first line, its size, its bytes.
        if (offset < tableEnd || offset > b.size() - 8 || little32(b, static_cast<std::size_t>(offset + 4)) > b.size() - offset - 8)
            return cut("block " + std::to_string(k) + " of its " + std::to_string(blocks) + " blocks of pixels is missing");
    }
    return std::nullopt;
}

// The library's message without the name it was given for the bytes in
// memory ("Cannot read image file "picture". ..."), which tells nothing.
std::string libraryReason(const char* what) {
    std::string text = printableAscii(what);
    for (const std::string_view name : {std::string_view("Cannot read image file \"picture\". "),
                                        std::string_view(" image file \"picture\""), std::string_view(" \"picture\"")}) {
        for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.erase(at, name.size());
    }
    return text;
}

// Linear light as a colour sample: NaN, infinities and negative values are
// no light.
float finite(float v) { return std::isfinite(v) && v > 0.0f ? v : 0.0f; }

}  // namespace

std::optional<std::string> decodeExrColour(std::string_view bytes, std::int64_t maxPixels, ColourRows& rows) {
    try {
        if (auto why = checkExrFile(bytes, maxPixels)) return why;
        MemoryStream stream(bytes);
        Imf::InputFile file(stream);
        const Imf::Header& header = file.header();
        const Imath::Box2i window = header.dataWindow();
        const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
        const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
        if (auto why = checkPixelCount(width, height, maxPixels)) return why;
        const Imf::ChannelList& channels = header.channels();
        // R, G, B when there are all three, else Y as grey, else white; A
        // beside them when there is one.
        std::vector<const char*> names;
        if (channels.findChannel("R") && channels.findChannel("G") && channels.findChannel("B")) names = {"R", "G", "B"};
        else if (channels.findChannel("Y")) names = {"Y"};
        else if (!channels.findChannel("A")) return std::string("the OpenEXR picture has no A, Y or R, G and B channel");
        const std::size_t colours = names.size();
        ColourLayout layout;
        layout.linear = true;
        layout.alpha = channels.findChannel("A") != nullptr;
        layout.grey = colours != 3;
        if (layout.alpha) names.push_back("A");
        for (const char* name : names) {
            const Imf::Channel* c = channels.findChannel(name);
            if (c->xSampling != 1 || c->ySampling != 1)
                return std::string("the OpenEXR picture's ") + name + " channel is subsampled, which is not read";
        }
        Imath::V3f yw(0.2126f, 0.7152f, 0.0722f);
        if (Imf::hasChromaticities(header)) yw = Imf::RgbaYca::computeYw(Imf::chromaticities(header));
        if (auto why = rows.begin(static_cast<int>(width), static_cast<int>(height), layout)) return why;

        const std::int64_t band = std::max<std::int64_t>(1, std::min<std::int64_t>(height, (1 << 20) / width));
        std::vector<std::vector<float>> planes(names.size(), std::vector<float>(static_cast<std::size_t>(band * width)));
        std::vector<float> samples(3 * static_cast<std::size_t>(width));
        std::vector<double> cover(static_cast<std::size_t>(width));
        for (std::int64_t y0 = 0; y0 < height; y0 += band) {
            const std::int64_t count = std::min(band, height - y0);
            const std::int64_t first = window.min.y + y0;
            Imf::FrameBuffer frame;
            for (std::size_t k = 0; k < names.size(); ++k) {
                char* base = reinterpret_cast<char*>(planes[k].data()) -
                             (window.min.x + first * width) * static_cast<std::int64_t>(sizeof(float));
                frame.insert(names[k], Imf::Slice(Imf::FLOAT, base, sizeof(float), sizeof(float) * width));
            }
            file.setFrameBuffer(frame);
            file.readPixels(static_cast<int>(first), static_cast<int>(first + count - 1));
            for (std::int64_t r = 0; r < count; ++r) {
                const std::size_t at = static_cast<std::size_t>(r * width);
                for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
                    const std::size_t i = at + x;
                    float* out = &samples[3 * x];
                    if (colours == 3) {
                        out[0] = finite(planes[0][i]);
                        out[1] = finite(planes[1][i]);
                        out[2] = finite(planes[2][i]);
                    } else {
                        out[0] = out[1] = out[2] = colours == 1 ? finite(planes[0][i]) : 1.0f;
                    }
                    // As the grey reading takes the matte: alpha, else Y,
                    // else the luminance of R, G and B.
                    const float matte = layout.alpha ? planes[colours][i]
                                        : colours == 1 ? planes[0][i]
                                                       : yw.x * planes[0][i] + yw.y * planes[1][i] + yw.z * planes[2][i];
                    cover[x] = level(matte);
                }
                rows.row(samples.data(), cover.data());
            }
        }
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return "cannot decode the OpenEXR picture (" + libraryReason(e.what()) + ")";
    }
}

std::optional<std::string> decodeExr(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows) {
    try {
        if (auto why = checkExrFile(bytes, maxPixels)) return why;
        MemoryStream stream(bytes);
        Imf::InputFile file(stream);
        const Imf::Header& header = file.header();
        const Imath::Box2i window = header.dataWindow();
        const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
        const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
        if (auto why = checkPixelCount(width, height, maxPixels)) return why;
        const Imf::ChannelList& channels = header.channels();
        std::vector<const char*> names;
        if (channels.findChannel("A")) names = {"A"};
        else if (channels.findChannel("Y")) names = {"Y"};
        else if (channels.findChannel("R") && channels.findChannel("G") && channels.findChannel("B")) names = {"R", "G", "B"};
        else return std::string("the OpenEXR picture has no A, Y or R, G and B channel");
        for (const char* name : names) {
            const Imf::Channel* c = channels.findChannel(name);
            if (c->xSampling != 1 || c->ySampling != 1)
                return std::string("the OpenEXR picture's ") + name + " channel is subsampled, which is not read";
        }
        Imath::V3f yw(0.2126f, 0.7152f, 0.0722f);
        if (Imf::hasChromaticities(header)) yw = Imf::RgbaYca::computeYw(Imf::chromaticities(header));

        rows.begin(static_cast<int>(width), static_cast<int>(height));
        // A band of rows at a time: the floats of the whole picture are never held.
        const std::int64_t band = std::max<std::int64_t>(1, std::min<std::int64_t>(height, (1 << 20) / width));
        std::vector<std::vector<float>> planes(names.size(), std::vector<float>(static_cast<std::size_t>(band * width)));
        std::vector<double> levels(static_cast<std::size_t>(width));
        for (std::int64_t y0 = 0; y0 < height; y0 += band) {
            const std::int64_t count = std::min(band, height - y0);
            const std::int64_t first = window.min.y + y0;
            Imf::FrameBuffer frame;
            for (std::size_t k = 0; k < names.size(); ++k) {
                // The library addresses a pixel from the window's origin.
                char* base = reinterpret_cast<char*>(planes[k].data()) -
                             (window.min.x + first * width) * static_cast<std::int64_t>(sizeof(float));
                frame.insert(names[k], Imf::Slice(Imf::FLOAT, base, sizeof(float), sizeof(float) * width));
            }
            file.setFrameBuffer(frame);
            file.readPixels(static_cast<int>(first), static_cast<int>(first + count - 1));
            for (std::int64_t r = 0; r < count; ++r) {
                const std::size_t at = static_cast<std::size_t>(r * width);
                for (std::int64_t x = 0; x < width; ++x) {
                    const std::size_t i = at + static_cast<std::size_t>(x);
                    const float v = names.size() == 1 ? planes[0][i]
                                                      : yw.x * planes[0][i] + yw.y * planes[1][i] + yw.z * planes[2][i];
                    levels[static_cast<std::size_t>(x)] = level(v);
                }
                rows.row(levels.data());
            }
        }
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return "cannot decode the OpenEXR picture (" + libraryReason(e.what()) + ")";
    }
}

}  // namespace nebrix
