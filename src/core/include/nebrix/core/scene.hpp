#pragma once
// A scene: what one animation is made from. The dialog edits one, a .cfg file
// holds one, a TOML scene file holds one, and the renderer builds one from its
// defaults, a scene file and its command line.
//
// Members start at zero and empty; each program sets its own starting values.
// The members after the first eight (keyframes, later targets, the run's
// length and its outputs) start empty, and a scene without them means what a
// scene of the eight items always meant.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nebrix/core/grid_size.hpp"

namespace nebrix {

// One key of a parameter that changes during the run: its value before step
// `step` + 1 (that is, once `step` steps are done).
struct Keyframe {
    std::int64_t step = 0;
    double value = 0.0;
};

// Keys in strictly increasing step order; between two keys the value runs
// linearly, before the first and after the last it holds.
using Keyframes = std::vector<Keyframe>;

// The value of keys once `step` steps are done; keys must not be empty.
double valueAt(const Keyframes& keys, std::int64_t step);

// A target that takes over during the run.
struct TimedTarget {
    std::string picturePath;
    std::int64_t step = 0;   // steps done when it takes over (or its blend starts)
    std::int64_t blend = 0;  // steps of the cross-fade from the target before it
    std::string sha256;      // when given, the picture's file must have this SHA-256
    // Flow-driven mode: the step by which this target must be formed.
    std::optional<std::int64_t> arrive;
    // The step and arrival as the file wrote them when in frames or seconds
    // ("120f", "5s"); empty when they were steps.
    std::string stepWritten, arriveWritten;
};

// A scene file's output options; an empty optional was not given there.
struct SceneOutputs {
    std::optional<std::int64_t> every;
    std::optional<std::string> framesFolder, size, videoPath, metricsPath, plotPath, sheetPath, dumpPath;
    std::optional<std::string> savedScenePath;  // where the resolved scene goes
    std::optional<bool> overwrite;
    std::optional<int> fps;
    // The frames' format, look and names (--format, --alpha, --color,
    // --name, --start-number).
    std::optional<std::string> format, colour, namePattern;
    std::optional<bool> alpha;
    std::optional<std::int64_t> startNumber;
    // OpenEXR frames' samples and compression (--exr-type, --exr-compression).
    std::optional<std::string> exrType, exrCompression;
    // How frames sample the cells ("linear" or "cubic", --filter).
    std::optional<std::string> filter;
    // The density the pictures show as full white ("target", "auto" or a
    // number, as --exposure takes it).
    std::optional<std::string> exposure;
};

struct Scene {
    std::int32_t N = 0;  // grid resolution: N x N interior cells
    double vf = 0.0;     // driving-force weight
    double vd = 0.0;     // momentum-attenuation weight
    double vg = 0.0;     // gathering weight
    // Whether vg was given (a scene file or the front end named it), not
    // left at the program's default: an arrival brings its own.
    bool vgGiven = false;
    double sigma = 0.0;  // blur width in cells
    double dt = 0.0;     // time step
    std::string sourcePath;  // the smoke at the start
    std::string targetPath;  // the shape to form (from step 0)

    // Parameters that change during the run; empty: the number above holds
    // throughout. When given, the number above is their value at step 0.
    Keyframes vfKeys, vdKeys, vgKeys, dtKeys;
    // Targets taking over after the first, in step order.
    std::vector<TimedTarget> laterTargets;
    // When given, the SHA-256 the source's and the first target's files must have.
    std::string sourceSha256, targetSha256;
    std::optional<std::int64_t> steps;
    // steps and arrive (below) as written when in frames or seconds ("240f",
    // "10s"), kept beside the steps they meant; empty when they were steps.
    std::string stepsWritten, arriveWritten;
    std::optional<bool> firstOrder;
    std::optional<int> threads;
    // The solver's opt-in modes, as a scene file names them ("literal" or
    // "sharp"; "literal" or "converged"; "literal" or "standard"), the sharp
    // gathering's reach (0 to 1) and its ramp after a target switch (steps).
    std::optional<std::string> gathering, pressure, limiter;
    std::optional<double> gatheringReach;
    std::optional<std::int64_t> gatheringRamp;
    // The step by which the first target must be formed: the flow-driven
    // form of the sharp mode (later targets carry their own).
    std::optional<std::int64_t> arrive;
    // The colour mode as a scene file names it ("off", "carry" or "target"):
    // whether the smoke carries the pictures' colours.
    std::optional<std::string> colors;
    // A grid of W x H cells in place of N x N: given, N is not used. Absent,
    // the grid is N x N as it always was.
    std::optional<GridSize> grid;
    // How pictures of another proportion than the grid's are laid on it, as
    // a scene file names it ("contain", "cover" or "stretch"); absent:
    // contain on a W x H grid, stretch on N x N (what stored scenes did).
    std::optional<std::string> fit;
    SceneOutputs outputs;

    bool isKeyframed() const {
        return !vfKeys.empty() || !vdKeys.empty() || !vgKeys.empty() || !dtKeys.empty() || !laterTargets.empty();
    }
    // The grid the scene runs on.
    GridSize gridSize() const { return grid ? *grid : GridSize::square(N); }
};

}  // namespace nebrix
