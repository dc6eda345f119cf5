#include "nebrix/io/density_dump.hpp"

#include <bit>
#include <cstdint>

#include "nebrix/io/atomic_file.hpp"

namespace nebrix {

std::optional<std::string> writeDensityDump(const std::string& path, const std::vector<double>& density) {
    std::string bytes(density.size() * 8, '\0');
    for (std::size_t k = 0; k < density.size(); ++k) {
        const auto bits = std::bit_cast<std::uint64_t>(density[k]);
        for (int b = 0; b < 8; ++b) bytes[k * 8 + b] = static_cast<char>(bits >> (8 * b));
    }
    return writeFileAtomically(path, bytes);
}

}  // namespace nebrix
