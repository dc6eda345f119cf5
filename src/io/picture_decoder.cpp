#include "nebrix/io/picture_decoder.hpp"

#include <algorithm>
#include <limits>

#include "decoders.hpp"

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
    void row(const double* levels) override {
        picture_.values.insert(picture_.values.end(), levels, levels + picture_.width);
    }

private:
    LumaPicture& picture_;
};

}  // namespace

std::optional<std::string> checkPixelCount(std::int64_t width, std::int64_t height, std::int64_t maxPixels) {
    if (width <= 0 || height <= 0) return "the picture has no pixels (" + dimensions(int(width), int(height)) + ")";
    if (width * height > maxPixels)
        return "the picture is " + dimensions(int(width), int(height)) + " pixels; at most " +
               std::to_string(maxPixels) + " pixels are accepted";
    return std::nullopt;
}

std::optional<std::string> decodeRows(std::string_view bytes, PictureFormat format, LumaRows& rows,
                                      std::string* warning, std::int64_t maxPixels) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::string("the file is too large");
    const std::int64_t limit = std::min(maxPixels, kMaxPicturePixels);
    std::string note;
    std::optional<std::string> why;
    switch (format) {
        case PictureFormat::Png: why = decodePng(bytes, limit, rows); break;
        case PictureFormat::Jpeg: why = decodeJpeg(bytes, limit, rows, note); break;
        case PictureFormat::Pnm: why = decodePnm(bytes, limit, rows); break;
        case PictureFormat::Tiff: why = decodeTiff(bytes, limit, rows); break;
        case PictureFormat::Exr: why = decodeExr(bytes, limit, rows); break;
        case PictureFormat::Raw: return std::string("not a ") + kReadPictureFormats + " picture";
    }
    if (warning) *warning = note;
    return why;
}

std::optional<std::string> decodePicture(std::string_view bytes, PictureFormat format, LumaPicture& picture,
                                         std::string* warning, std::int64_t maxPixels) {
    LumaPicture decoded;
    WholePicture rows(decoded);
    if (auto why = decodeRows(bytes, format, rows, warning, maxPixels)) return why;
    picture = std::move(decoded);
    return std::nullopt;
}

}  // namespace nebrix
