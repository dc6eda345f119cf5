/*
 * Decodes a picture into one block of grey levels: decodeRows feeds WholePicture, which sizes the
 * picture in begin and then appends each row.
 */
#include "nebrix/io/picture_decoder.hpp"

#include "picture_dispatch.hpp"

namespace nebrix {

namespace {

// Gathers the rows into a whole picture.
class WholePicture : public LumaRows {
public:
    explicit WholePicture(LumaPicture& picture) : picture_(picture) {}
    void begin(int width, int height) override {
        picture_.width = width;
        picture_.height = height;
        picture_.values.clear();
        picture_.values.reserve(std::size_t(width) * std::size_t(height));
    }
    // begin must have set the width, as it tells how many levels are read.
    void row(const double* levels) override {
        picture_.values.insert(picture_.values.end(), levels, levels + picture_.width);
    }

private:
    LumaPicture& picture_;
};

}  // namespace

std::optional<std::string> decodePicture(std::string_view bytes, PictureFormat format, LumaPicture& picture,
                                         std::string* warning, std::int64_t maxPixels) {
    // Decoding into a local leaves the caller's picture as it was on failure.
    LumaPicture decoded;
    WholePicture rows(decoded);
    if (auto why = decodeRows(bytes, format, rows, warning, maxPixels)) return why;
    picture = std::move(decoded);
    return std::nullopt;
}

}  // namespace nebrix
