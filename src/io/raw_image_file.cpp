#include "nebrix/io/raw_image_file.hpp"

#include <sys/stat.h>

#include <vector>

namespace nebrix {

std::optional<RawImageFile> openRawImage(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    RawImageFile file(f);
    // A directory opens on this platform but yields no bytes and a read error;
    // it is no image, so it counts as a failure to open.
    struct stat info {};
    if (fstat(fileno(f), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
    return file;
}

void readRawImage(RawImageFile& file, RawImage& image) {
    image.clear();
    std::FILE* f = file.get();
    if (f != nullptr) {
        std::rewind(f);
        std::vector<unsigned char> chunk(1 << 16);
        for (;;) {
            const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), f);
            image.insert(image.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
            if (got < chunk.size()) break;
        }
    }
    file.close();
}

}  // namespace nebrix
