#pragma once
// The bounds every picture reader keeps, on their own so that the decoders
// and the dispatcher can share them without including each other.
#include <cstdint>

namespace nebrix {

// Largest picture decoded, in pixels; larger ones are refused before any
// pixel memory is taken.
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 26;

}  // namespace nebrix
