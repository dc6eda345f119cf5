#pragma once
// Density dumps: the (N+2)^2 cell values as little-endian IEEE binary64, in
// cell order (row j = 0 first, each row from i = 0). No header.
#include <string>
#include <vector>

namespace nebrix {

// Writes atomically: a hidden temporary file beside path is renamed over it only after
// every byte was written and the file closed. Returns an error text or "".
std::string writeDensityDump(const std::string& path, const std::vector<double>& density);

}  // namespace nebrix
