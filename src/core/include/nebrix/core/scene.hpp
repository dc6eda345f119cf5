#pragma once
// A scene: what one animation is made from. The dialog edits one, a .cfg file
// holds one, and the renderer builds one from its defaults, a .cfg file and
// its command line.
//
// Members start at zero and empty; each program sets its own starting values.
// What later scenes add (keyframes, gathering options, outputs) becomes
// further members here, with starting values that leave a scene of today's
// eight items meaning what it means now.
#include <cstdint>
#include <string>

namespace nebrix {

struct Scene {
    std::int32_t N = 0;  // grid resolution: N x N interior cells
    double vf = 0.0;     // driving-force weight
    double vd = 0.0;     // momentum-attenuation weight
    double vg = 0.0;     // gathering weight
    double sigma = 0.0;  // blur width in cells
    double dt = 0.0;     // time step
    std::string sourcePath;  // the smoke at the start
    std::string targetPath;  // the shape to form
};

}  // namespace nebrix
