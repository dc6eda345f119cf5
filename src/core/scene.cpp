#include "nebrix/core/scene.hpp"

namespace nebrix {

double valueAt(const Keyframes& keys, std::int64_t step) {
    if (step <= keys.front().step) return keys.front().value;
    for (std::size_t k = 1; k < keys.size(); ++k) {
        const Keyframe& a = keys[k - 1];
        const Keyframe& b = keys[k];
        if (step >= b.step) continue;
        // A key's own value is returned as written, never as a sum that
        // might round away from it.
        const double fraction = static_cast<double>(step - a.step) / static_cast<double>(b.step - a.step);
        return a.value + (b.value - a.value) * fraction;
    }
    return keys.back().value;
}

}  // namespace nebrix
