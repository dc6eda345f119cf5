// Any bytes as a configuration file: reading must not crash, it must say
// truly which items it read, and what it reads must survive a write and a
// second read unchanged (up to the 6-digit notation).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "nebrix/io/configuration_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    nebrix::Scene first;
    const nebrix::ItemsRead items = nebrix::readConfiguration(in, first);
    // The report agrees with the paths: a path is read only after the six
    // numbers, and a path read is never empty.
    if (items.count < 0 || items.count > 8 || first.sourcePath.empty() != (items.count < 7) ||
        first.targetPath.empty() != (items.count < 8))
        std::abort();

    const std::string text = nebrix::formatConfiguration(first);
    std::istringstream again(text);
    nebrix::Scene second;
    second.N = 12345;
    nebrix::readConfiguration(again, second);
    // A path holding white space splits, by design; only compare clean ones.
    const bool cleanPaths = first.sourcePath.find_first_of(" \t\n\v\f\r") == std::string::npos &&
                            first.targetPath.find_first_of(" \t\n\v\f\r") == std::string::npos &&
                            !first.sourcePath.empty();
    const bool finite = std::isfinite(first.vf) && std::isfinite(first.vd) && std::isfinite(first.vg) &&
                        std::isfinite(first.sigma) && std::isfinite(first.dt);
    if (cleanPaths && finite) {
        if (second.N != first.N || second.sourcePath != first.sourcePath ||
            second.targetPath != first.targetPath)
            std::abort();
        // Six significant digits: a relative difference of at most 5e-6.
        for (auto [a, b] : {std::pair{first.vf, second.vf}, {first.vd, second.vd},
                            {first.vg, second.vg}, {first.sigma, second.sigma}, {first.dt, second.dt}})
            if (std::fabs(a - b) > 5e-6 * std::fabs(a) && !(std::fabs(a) < 1e-300)) std::abort();
    }
    return 0;
}
