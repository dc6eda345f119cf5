#pragma once
// The flow-driven form of the sharp mode: the smoke travels to the target as
// a plume carried by the flow and is formed at a chosen step, the arrival;
// the gathering only finishes and then holds the shape.
//
// Per step, on top of the step's own driving force and damping:
// - a far force on the face velocities, where there is smoke, up the slope
//   of the potential of the part of the target not yet filled
//   (max(0, blurred target - blurred density), through the multi-scale
//   pyramid), divided by the slope's size so it does not fade with distance;
//   scaled by vf and by the time to the arrival, and by a controller that
//   follows a planned approach of the smoke's mean distance to the target;
// - brakes, so the plume arrives slow and compact: in the target, on the
//   smoke when it is ahead of the plan, and everywhere once the gathering
//   takes over;
// - the gathering's strength and reach: nothing until most of the smoke has
//   arrived, then steered along a planned fall of l1 that meets the goal at
//   the arrival step, then full strength to hold the shape.
// The velocities are bounded to a Courant number of 1/2 and no smoke crosses
// the faces next to the outer layer of cells (the solver does both).
#include <vector>

#include "nebrix/core/grid.hpp"
#include "nebrix/core/grid_size.hpp"
#include "potential_pyramid.hpp"

namespace nebrix {

class ThreadPolicy;

class FlowArrival {
public:
    using Field = std::vector<double>;

    FlowArrival(GridSize grid, const Field& target, const Field& blurredTarget);

    // The target must be formed `steps` steps from now (at least 1).
    void start(long long steps);
    // A new target (or blend) took over: its region and distances anew; the
    // plan goes on unless start() is called too.
    void targetChanged(const Field& target, const Field& blurredTarget);

    // The far force and the brakes, on u and v, before the velocity is
    // advected. Both this and finish() share their rows among the threads
    // of `threads`; their sums are taken row by row and added in the order
    // of the rows, so the bits do not depend on how the rows were shared.
    void drive(ThreadPolicy& threads, Field& u, Field& v, const Field& density, const Field& blurredDensity, const Field& blurredTarget,
               double h, double dt, double vf);

    struct Gathering {
        double strength = 0.0;  // share of vg and of the reach
        int levels = 0;         // of the short-range potential
    };
    Gathering gathering() const;

    // After the step's transports: measures the match and advances the clock.
    void finish(ThreadPolicy& threads, const Field& density, const Field& target);

    // Everything a later step reads, as numbers, and back. restore throws
    // std::invalid_argument when the record is not one of this kind.
    Field save() const;
    void restore(const Field& record);

    long long clock() const { return t; }
    long long arrival() const { return T; }

private:
    double fade() const;
    Index N, H, S;  // cells per row, rows, row stride
    PotentialPyramid pyramid;
    // From the target.
    Field region;    // 1 where the target is, 0 elsewhere
    Field distance;  // to the region, in units of the domain
    double targetPresencePeak = 0.0, targetPresenceMass = 0.0;
    // Scratch.
    Field unfilled, phi, slope;
    // Per row: partial sums and maxima, added up in the order of the rows.
    std::vector<double> rowA, rowB, rowC, rowD;

    // The plan and the controller (saved).
    long long T = 0;   // arrival, steps after start()
    long long t = 0;   // steps since start()
    bool measured = false;  // the stretch's first values are taken
    double L0 = 0.0, slopeScale = 0.0, smokePeak = 1.0;
    double Lprev = 0.0, speed = 0.0, integral = 0.0, control = 0.0;
    long long tB = -1;  // the step the gathering took over, -1 before
    double l1AtB = 0.0, effort = 0.0, lastL1 = 0.0;
    double nearShare = 0.0;  // of the mass near the target, at the last step
};

}  // namespace nebrix
