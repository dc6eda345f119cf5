#include "nebrix/scene/frame_attributes.hpp"

#include <limits>

#include "nebrix/core/version.hpp"

namespace nebrix {

std::vector<ExrAttribute> frameAttributes(const FrameOrigin& o) {
    // An int as long as it fits, as readers expect of a frame number.
    const bool fits = o.step <= std::numeric_limits<int>::max();
    const SolverOptions& m = o.modes;
    return {fits ? ExrAttribute{"nebrix.step", static_cast<int>(o.step)}
                 : ExrAttribute{"nebrix.step", static_cast<double>(o.step)},
            {"nebrix.N", static_cast<int>(o.N)},
            {"nebrix.vf", o.vf},
            {"nebrix.vd", o.vd},
            {"nebrix.vg", o.vg},
            {"nebrix.sigma", o.sigma},
            {"nebrix.dt", o.dt},
            {"nebrix.source", o.source},
            {"nebrix.target", o.target},
            {"nebrix.gathering", std::string(m.gathering == GatheringMode::Sharp ? "sharp" : "literal")},
            {"nebrix.pressure", std::string(m.pressure == PressureMode::Converged ? "converged" : "literal")},
            {"nebrix.limiter", std::string(m.limiter == LimiterMode::Standard ? "standard" : "literal")},
            {"nebrix.advection", std::string(o.firstOrder ? "first-order" : "limited")},
            {"nebrix.version", std::string(kVersion)}};
}

}  // namespace nebrix
