// Writes the application icon as PNG files for installing, so that desktop
// menus show the same picture as the dialog's window:
//   nebrix_icon_png FOLDER SIZE...   writes FOLDER/SIZExSIZE/apps/nebrix.png
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "icon_art.hpp"

// Handles the sizes one by one and stops at the first failure, so files written for earlier sizes
// remain. Returns 2 for bad arguments, 1 when a folder or file cannot be written, and 0 when every
// size is done.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: nebrix_icon_png FOLDER SIZE...\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    for (int k = 2; k < argc; ++k) {
        char* end = nullptr;
        const long size = std::strtol(argv[k], &end, 10);
        // Rejects text without digits, trailing characters as in "48px", and sizes out of range,
        // which also keeps the cast to int exact.
        if (end == argv[k] || *end != '\0' || size < 1 || size > 1024) {
            std::fprintf(stderr, "nebrix_icon_png: not a size from 1 to 1024: %s\n", argv[k]);
            return 2;
        }
        const std::string side = std::to_string(size);
        const auto apps = folder / (side + "x" + side) / "apps";
        std::error_code error;
        std::filesystem::create_directories(apps, error);
        if (error) {
            std::fprintf(stderr, "nebrix_icon_png: cannot create %s: %s\n", apps.c_str(),
                         error.message().c_str());
            return 1;
        }
        const auto pixels = nebrix::iconRgba(static_cast<int>(size));
        png_image image;
        // libpng's simplified interface expects a zeroed structure with the version set before
        // use.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(size);
        image.height = static_cast<png_uint_32>(size);
        image.format = PNG_FORMAT_RGBA;
        const auto file = apps / "nebrix.png";
        // The zero row stride means tightly packed rows, as iconRgba returns them; RGBA needs no
        // colour map.
        if (!png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr)) {
            std::fprintf(stderr, "nebrix_icon_png: cannot write %s: %s\n", file.c_str(),
                         image.message);
            return 1;
        }
    }
    return 0;
}
