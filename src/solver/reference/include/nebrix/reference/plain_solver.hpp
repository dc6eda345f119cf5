#pragma once
// The solver as it was first written: every stage in its most direct form,
// loops in the order the stages describe, whole-array copies where the stages
// buffer. It is kept only to prove that the fast SmokeSolver gives the same
// doubles; nothing in the program uses it.
#include <cstdint>
#include <vector>

#include "nebrix/core/grid.hpp"
#include "nebrix/core/grid_size.hpp"
#include "nebrix/core/raw_image.hpp"

namespace nebrix::reference {

class PlainSmokeSolver {
public:
    using Field = std::vector<double>;

    // No validation: callers pass what SmokeSolver would accept.
    PlainSmokeSolver(std::int32_t N, double vf, double vd, double vg, double sigma, double dt,
                     const RawImage& source, const RawImage& target);
    // A grid of grid.width x grid.height cells; h = 1/min(width, height).
    PlainSmokeSolver(GridSize grid, double vf, double vd, double vg, double sigma, double dt,
                     const RawImage& source, const RawImage& target);

    void step(bool firstOrder);
    Field copyDensity() const { return density; }

    void blur(bool selectTarget);
    void applyDrivingForce();
    void attenuateMomentum();
    void advectVelocity(bool firstOrder);
    void project();
    void advectDensity(bool firstOrder);
    void applyGathering();

    static double minmod(double x, double y, double z);
    double fluxX(const Field& field, double leftVelocity, double rightVelocity, int i, int j,
                 bool cellStride, bool firstOrder) const;
    double fluxY(const Field& field, double lowerVelocity, double upperVelocity, int i, int j,
                 bool firstOrder) const;

    std::int32_t N;       // cells per row (the width)
    std::int32_t height;  // rows
    double dt;
    double h;
    double vf;
    double vd;
    double vg;
    double sigma;
    Field u;
    Field v;
    Field density;
    Field pressure;
    Field faceScratch;
    Field cellU;
    Field cellV;
    Field target;
    Field blurredDensity;
    Field blurredTarget;
    Field difference;
    Field differenceCopy;
    Field divergence;
    Field kernel;
    Field cellScratch;
};

}  // namespace nebrix::reference
