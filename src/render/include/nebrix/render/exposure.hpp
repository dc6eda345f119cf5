#pragma once
// The exposure of the pictures: the density every frame output (PNG, OpenEXR,
// video, contact sheet) shows as full white, or fully opaque. The solver's
// density of a formed shape is the target's levels scaled to the source's
// mass, so a small source makes a faint shape at the plain exposure of 1;
// "target" shows the level the solver holds the target at as opaque.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nebrix/core/grid_size.hpp"

namespace nebrix {

struct Exposure {
    // Value: the number itself; Target: the target's level; Auto: the
    // target's level in runs that form the target (the sharp gathering and
    // the flow-driven mode), 1 in literal ones, whose density never settles
    // on the target.
    enum class Kind { Value, Target, Auto };
    Kind kind = Kind::Value;
    double value = 1.0;
};

// "target", "auto" or a positive finite number. Returns why not, without
// naming where the text came from.
std::optional<std::string> parseExposure(const std::string& text, Exposure& exposure);

// The word or number as a scene file writes it back.
std::string exposureText(const Exposure& exposure);

// The level of a formed shape: the 99th percentile of the target density
// over the interior cells that hold any, so that a few bright cells do not
// dim the whole shape; 1 when no cell holds any. target: (W+2) x (H+2) cells.
double targetLevel(const std::vector<double>& target, GridSize grid);

// The density a run's pictures show as full white: the number itself; the
// target's level for Target, and for Auto in a run that forms the target
// (forms: the sharp gathering or the flow-driven mode), 1 in any other.
double exposureLevel(const Exposure& exposure, const std::vector<double>& target, GridSize grid, bool forms);

// The field as pictures show it: each cell over the exposure.
std::vector<double> exposed(const std::vector<double>& field, double exposure);

}  // namespace nebrix
