/*
 * Lists what a frame records of its origin as named attributes: first the step, then the grid,
 * then the scene's numbers, its pictures, the solver's modes and the program's version.
 */
#include "nebrix/scene/frame_attributes.hpp"

#include <limits>

#include "nebrix/core/version.hpp"

namespace nebrix {

std::vector<ExrAttribute> frameAttributes(const FrameOrigin& o) {
    // An int as long as it fits, as readers expect of a frame number.
    const bool fits = o.step <= std::numeric_limits<int>::max();
    const SolverOptions& m = o.modes;
    std::vector<ExrAttribute> grid;
    // The names tell the two kinds of grid apart: a W x H grid gives width and height, a square
    // one N alone.
    if (o.height > 0) grid = {{"nebrix.width", static_cast<int>(o.N)}, {"nebrix.height", static_cast<int>(o.height)}};
    else grid = {{"nebrix.N", static_cast<int>(o.N)}};
    std::vector<ExrAttribute> all = {fits ? ExrAttribute{"nebrix.step", static_cast<int>(o.step)}
                                          : ExrAttribute{"nebrix.step", static_cast<double>(o.step)}};
    all.insert(all.end(), grid.begin(), grid.end());
    // Each mode is tested for one value and is otherwise written as "literal", so a new mode needs
    // a branch of its own here.
    std::vector<ExrAttribute> rest = {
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
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

}  // namespace nebrix
