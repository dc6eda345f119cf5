#pragma once
// Density dumps: the (N+2)^2 cell values as little-endian IEEE binary64, in
// cell order (row j = 0 first, each row from i = 0). No header.
#include <optional>
#include <string>
#include <vector>

namespace nebrix {

// The dump's bytes.
std::string formatDensityDump(const std::vector<double>& density);

// Writes through the atomic writer (atomic_file.hpp). Returns why it failed,
// or nothing.
std::optional<std::string> writeDensityDump(const std::string& path, const std::vector<double>& density);

}  // namespace nebrix
