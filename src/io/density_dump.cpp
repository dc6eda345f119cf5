/*
 * Lays a density vector out as raw little-endian 8-byte doubles, in index order with no header,
 * and hands them to the atomic writer.
 */
#include "nebrix/io/density_dump.hpp"

#include <cstdint>
#include <cstring>

#include "nebrix/io/atomic_file.hpp"

namespace nebrix {

std::string formatDensityDump(const std::vector<double>& density) {
    std::string bytes(density.size() * 8, '\0');
    for (std::size_t k = 0; k < density.size(); ++k) {
        // memcpy rather than std::bit_cast: the browser's C++ library lacks it.
        std::uint64_t bits;
        std::memcpy(&bits, &density[k], sizeof bits);
        // Shifts put the lowest byte first whatever the machine's byte order: 1.0
        // (0x3FF0000000000000) becomes six zero bytes, then F0 3F.
        for (int b = 0; b < 8; ++b) bytes[k * 8 + b] = static_cast<char>(bits >> (8 * b));
    }
    return bytes;
}

std::optional<std::string> writeDensityDump(const std::string& path, const std::vector<double>& density) {
    return writeFileAtomically(path, formatDensityDump(density));
}

}  // namespace nebrix
