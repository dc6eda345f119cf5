/*
 * Writes a density array as bare little-endian doubles, going through path + ".part" and renaming
 * it only after writing and closing succeed, so a failed write leaves an earlier file at path as
 * it was.
 */
#include "density_dump.hpp"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace nebrix {

std::string writeDensityDump(const std::string& path, const std::vector<double>& density) {
    std::vector<unsigned char> bytes(density.size() * 8);
    for (std::size_t k = 0; k < density.size(); ++k) {
        const auto bits = std::bit_cast<std::uint64_t>(density[k]);
        // Shifting fixes the byte order whatever the host's own is: 1.0 becomes 00 00 00 00 00 00
        // F0 3F.
        for (int b = 0; b < 8; ++b) bytes[k * 8 + b] = static_cast<unsigned char>(bits >> (8 * b));
    }

    const std::string temporary = path + ".part";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr) return "cannot create " + temporary + ": " + std::strerror(errno);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int savedErrno = errno;
    // Buffered bytes may reach the disk only in fclose, so its result counts as part of the write.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        std::remove(temporary.c_str());
        return "cannot write " + path + ": " + std::strerror(written ? errno : savedErrno);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int e = errno;
        std::remove(temporary.c_str());
        return "cannot write " + path + ": " + std::strerror(e);
    }
    return {};
}

}  // namespace nebrix
