#pragma once
// Zeroed arrays of the grid's size in large memory pages where the system
// offers them on request. At N = 8192 the solver holds about twelve arrays of
// half a gigabyte: in pages of 4 KiB the kernel takes over a second to hand
// them back when the program ends (a run stopped by a signal waits for it),
// in pages of 2 MiB a few milliseconds, and the passes miss the page tables
// less. The values are zeros either way.
#include <cstddef>
#include <vector>

namespace nebrix {

std::vector<double> zeroedField(std::size_t count);

}  // namespace nebrix
