#include "nebrix/io/picture_format.hpp"

#include "pnm_header.hpp"

namespace nebrix {

const char* formatName(PictureFormat format) {
    switch (format) {
        case PictureFormat::Png: return "PNG";
        case PictureFormat::Jpeg: return "JPEG";
        case PictureFormat::Pnm: return "PGM/PPM";
        case PictureFormat::Raw: break;
    }
    return "raw";
}

PictureFormat recogniseFormat(std::string_view bytes) {
    if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return PictureFormat::Png;
    // Start-of-image marker followed by the start of another marker.
    if (bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF &&
        static_cast<unsigned char>(bytes[3]) >= 0xC0 && static_cast<unsigned char>(bytes[3]) != 0xFF)
        return PictureFormat::Jpeg;
    if (parsePnmHeader(bytes)) return PictureFormat::Pnm;
    return PictureFormat::Raw;
}

}  // namespace nebrix
