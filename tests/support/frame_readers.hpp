/*
 * Decodes an image file into plain vectors whose values can be compared directly. The PNG path
 * collects rows through a helper that catches libpng's errors, then flattens them into one
 * interleaved vector; failure leaves ok false. The EXR path gives one float plane per channel name
 * and reports failure by exception.
 */
#pragma once
// Frames read back with the libraries' own readers: libpng's full reader
// (8 and 16 bits, any channel count, samples as stored) and OpenEXR's.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace nebrix::test {

struct PngSamples {
    bool ok = false;
    int width = 0, height = 0, bitDepth = 0, channels = 0;
    std::vector<std::uint16_t> samples;  // width * height * channels, as stored
};

namespace detail {
inline bool readPngRows(png_structp png, png_infop info, std::FILE* file, PngSamples& out,
                        std::vector<std::vector<png_byte>>& rows) {
    // libpng reports an error by jumping back here, where setjmp then returns nonzero. The row
    // buffers belong to the caller, so they outlive the jump.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    out.bitDepth = png_get_bit_depth(png, info);
    out.channels = png_get_channels(png, info);
    // The row size is known only after png_read_info; 5 RGB pixels at 16 bits take 30 bytes.
    rows.assign(static_cast<std::size_t>(out.height), std::vector<png_byte>(png_get_rowbytes(png, info)));
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_read_image(png, pointers.data());
    png_read_end(png, nullptr);
    return true;
}
}  // namespace detail

inline PngSamples readPngSamples(const std::string& path) {
    PngSamples out;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::vector<png_byte>> rows;
    out.ok = detail::readPngRows(png, info, file, out, rows);
    // Runs before ok is tested, so a failed read releases the reader and the file too.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    if (!out.ok) return out;
    // PNG stores 16-bit samples high byte first: bytes 0x12, 0x34 become 0x1234. 8-bit samples are
    // kept unscaled.
    for (const auto& r : rows)
        for (std::size_t k = 0; k < static_cast<std::size_t>(out.width * out.channels); ++k)
            out.samples.push_back(out.bitDepth == 16 ? static_cast<std::uint16_t>(r[2 * k] << 8 | r[2 * k + 1])
                                                     : r[k]);
    return out;
}

struct ExrChannels {
    int width = 0, height = 0;
    std::map<std::string, Imf::PixelType> types;
    std::map<std::string, std::vector<float>> channels;  // row 0 at the top
    Imf::Compression compression = Imf::NO_COMPRESSION;
};

// Reads every channel as floats; throws what OpenEXR throws.
inline ExrChannels readExr(const std::string& path, Imf::Header* headerOut = nullptr) {
    Imf::InputFile file(path.c_str());
    const Imf::Header& header = file.header();
    if (headerOut) *headerOut = header;
    const auto window = header.dataWindow();
    ExrChannels out;
    // The data window includes both corners: x from 10 to 19 is 10 pixels.
    out.width = window.max.x - window.min.x + 1;
    out.height = window.max.y - window.min.y + 1;
    out.compression = header.compression();
    Imf::FrameBuffer frame;
    for (auto c = header.channels().begin(); c != header.channels().end(); ++c) {
        out.types[c.name()] = c.channel().type;
        auto& values = out.channels[c.name()];
        values.assign(static_cast<std::size_t>(out.width) * out.height, 0.0f);
        // OpenEXR addresses pixels by absolute coordinates, so the base is shifted back to put the
        // window's first pixel at values[0]. With the minimum at (2, 1) and width 4, the shift is
        // 6 floats.
        char* base = reinterpret_cast<char*>(values.data()) -
                     (window.min.x + window.min.y * out.width) * static_cast<std::ptrdiff_t>(sizeof(float));
        // Asking for FLOAT makes OpenEXR convert other stored types; types keeps the stored one.
        frame.insert(c.name(), Imf::Slice(Imf::FLOAT, base, sizeof(float), sizeof(float) * out.width));
    }
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
    return out;
}

}  // namespace nebrix::test
