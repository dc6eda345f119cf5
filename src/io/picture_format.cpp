/*
 * Tells picture formats apart by their first bytes, without decoding the pixels. recogniseFormat
 * names the formats that are read and falls back to Raw; unreadPictureFormat names well-known
 * formats that are not, so that such a file can be refused instead of being taken as raw levels.
 * Both lean on opensWith, which looks for a signature at a fixed offset.
 */
#include "nebrix/io/picture_format.hpp"

#include "pnm_header.hpp"

namespace nebrix {

namespace {

// The length is tested first: substr throws when at lies past the end, and a short input must
// simply not match.
bool opensWith(std::string_view bytes, std::string_view signature, std::size_t at = 0) {
    return bytes.size() >= at + signature.size() && bytes.substr(at, signature.size()) == signature;
}

}  // namespace

const char* formatName(PictureFormat format) {
    switch (format) {
        case PictureFormat::Png: return "PNG";
        case PictureFormat::Jpeg: return "JPEG";
        case PictureFormat::Pnm: return "PGM/PPM";
        case PictureFormat::Tiff: return "TIFF";
        case PictureFormat::Exr: return "OpenEXR";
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
    // Little- and big-endian TIFF, and BigTIFF (43), which libtiff reads too.
    if (opensWith(bytes, std::string_view("II*\0", 4)) || opensWith(bytes, std::string_view("MM\0*", 4)) ||
        opensWith(bytes, std::string_view("II+\0", 4)) || opensWith(bytes, std::string_view("MM\0+", 4)))
        return PictureFormat::Tiff;
    if (opensWith(bytes, std::string_view("\x76\x2f\x31\x01", 4))) return PictureFormat::Exr;
    // Raw means that no signature matched, not that the bytes are known to be raw levels.
    return PictureFormat::Raw;
}

const char* unreadPictureFormat(std::string_view b) {
    // 26 bytes are enough to cover the four size bytes at 14 to 17 read below.
    if (opensWith(b, "BM") && b.size() >= 26) {
        // The file header's size of the info header that follows it: one of
        // the few BMP ever had, so that "BM" alone does not refuse raw data.
        const unsigned info = static_cast<unsigned char>(b[14]) | static_cast<unsigned char>(b[15]) << 8 |
                              static_cast<unsigned>(static_cast<unsigned char>(b[16])) << 16 |
                              static_cast<unsigned>(static_cast<unsigned char>(b[17])) << 24;
        // The size is stored lowest byte first: 28 00 00 00 in hex gives 40.
        if (info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 || info == 124)
            return "BMP";
    }
    // The four bytes between RIFF and WEBP hold the chunk size, so they are skipped.
    if (opensWith(b, "RIFF") && opensWith(b, "WEBP", 8)) return "WebP";
    if (opensWith(b, "GIF87a") || opensWith(b, "GIF89a")) return "GIF";
    // The 12-byte signature begins with zero bytes, so its length must be given or the view would
    // be empty.
    if (opensWith(b, std::string_view("\0\0\0\x0cjP  \r\n\x87\n", 12)) || opensWith(b, "\xff\x4f\xff\x51"))
        return "JPEG 2000";
    if (opensWith(b, std::string_view("\0\0\0\x0cJXL \r\n\x87\n", 12))) return "JPEG XL";
    // A box length comes before ftyp and the major brand follows it at byte 8; only that brand is
    // looked at.
    if (opensWith(b, "ftyp", 4) && (opensWith(b, "avif", 8) || opensWith(b, "avis", 8))) return "AVIF";
    if (opensWith(b, "ftyp", 4) &&
        (opensWith(b, "heic", 8) || opensWith(b, "heix", 8) || opensWith(b, "mif1", 8) || opensWith(b, "msf1", 8)))
        return "HEIF";
    if (opensWith(b, "8BPS")) return "Photoshop (PSD)";
    if (opensWith(b, "qoif")) return "QOI";
    if (opensWith(b, "DDS ")) return "DDS";
    if (opensWith(b, "%PDF-")) return "PDF";
    if (opensWith(b, "<svg") || opensWith(b, "<?xml")) return "SVG/XML";
    // Plain (text) PGM/PPM/PBM and binary PBM, which the PNM reader does not take.
    if (b.size() >= 3 && b[0] == 'P' && (b[1] == '1' || b[1] == '2' || b[1] == '3' || b[1] == '4') &&
        (b[2] == ' ' || (b[2] >= '\t' && b[2] <= '\r')))
        return "plain or bitmap PNM (P1-P4)";
    return nullptr;
}

}  // namespace nebrix
