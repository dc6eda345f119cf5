#include "nebrix/io/layered_png.hpp"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include "nebrix/io/atomic_file.hpp"

namespace nebrix {

namespace {

struct Sink {
    std::string* bytes;
    char message[200];
};

void append(png_structp png, png_bytep data, png_size_t size) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    sink->bytes->append(reinterpret_cast<const char*>(data), size);
}

void flush(png_structp) {}

// libpng reports errors by jumping back to the setjmp in encode(); the text
// is kept for the message.
[[noreturn]] void onError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

int colourType(int channels) {
    switch (channels) {
        case 1: return PNG_COLOR_TYPE_GRAY;
        case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
        case 3: return PNG_COLOR_TYPE_RGB;
        default: return PNG_COLOR_TYPE_RGB_ALPHA;
    }
}

// Only plain data lives between the setjmp and a longjmp back to it, so a
// jump skips no destructor: rows and out belong to the caller.
bool encodeRows(png_structp png, png_infop info, Sink& sink, int width, int height, int bitDepth, int channels,
                png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &sink, append, flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth,
                 colourType(channels), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level 1 on the "up" filter: a smoke frame changes slowly from row to
    // row, so this is about as small as the default adaptive filters at
    // level 6, in a fifth of the time (bench/RESULTS.md).
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(png, info);
    // PNG keeps 16-bit samples most significant byte first; ours are in
    // the machine's order.
    if (bitDepth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

template <class Picture>
std::optional<std::string> encode(const Picture& picture, int bitDepth, std::string& out) {
    out.clear();
    if (picture.width <= 0 || picture.height <= 0) return std::string("cannot encode an empty picture as PNG");
    if (picture.channels < 1 || picture.channels > 4) return std::string("cannot encode a PNG of that many channels");
    if (picture.samples.size() != static_cast<std::size_t>(picture.width) * picture.height * picture.channels)
        return std::string("cannot encode a picture whose samples do not fill it");

    const std::size_t rowSamples = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.channels);
    std::vector<png_bytep> rows(static_cast<std::size_t>(picture.height));
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = reinterpret_cast<png_bytep>(const_cast<typename Picture::value_type*>(&picture.samples[y * rowSamples]));

    Sink sink{&out, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onError, onWarning);
    if (png == nullptr) return std::string("cannot start the PNG encoder");
    png_infop info = png_create_info_struct(png);
    const bool done = info != nullptr &&
                      encodeRows(png, info, sink, picture.width, picture.height, bitDepth, picture.channels, rows.data());
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (!done) {
        out.clear();
        return std::string("cannot encode the PNG picture (") + (sink.message[0] ? sink.message : "out of memory") + ")";
    }
    return std::nullopt;
}

template <class Picture>
std::optional<std::string> write(const std::string& path, const Picture& picture, int bitDepth) {
    std::string bytes;
    if (auto why = encode(picture, bitDepth, bytes)) return *why + " for " + path;
    return writeFileAtomically(path, bytes);
}

}  // namespace

std::optional<std::string> encodeLayeredPng(const Picture8& picture, std::string& out) { return encode(picture, 8, out); }
std::optional<std::string> encodeLayeredPng(const Picture16& picture, std::string& out) { return encode(picture, 16, out); }
std::optional<std::string> encodeLayeredPng(const GreyPicture& picture, std::string& out) {
    Picture8 grey(picture.width, picture.height, 1);
    grey.samples = picture.pixels;
    return encode(grey, 8, out);
}

std::optional<std::string> writeLayeredPng(const std::string& path, const Picture8& picture) {
    return write(path, picture, 8);
}
std::optional<std::string> writeLayeredPng(const std::string& path, const Picture16& picture) {
    return write(path, picture, 16);
}
std::optional<std::string> writeLayeredPng(const std::string& path, const GreyPicture& picture) {
    std::string bytes;
    if (auto why = encodeLayeredPng(picture, bytes)) return *why + " for " + path;
    return writeFileAtomically(path, bytes);
}

}  // namespace nebrix
