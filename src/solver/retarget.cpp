// Changes between steps: the parameters and the target of a scene that moves.
#include <algorithm>
#include <stdexcept>

#include "interior_mass.hpp"
#include "nebrix/core/limits.hpp"
#include "nebrix/solver/smoke_solver.hpp"

namespace nebrix {

namespace {

// The picture in a field of the grid's shape, scaled to the mass the smoke
// has now, as the constructor scales the lighter of its two pictures.
void readEqualised(const RawImage& picture, GridSize grid, double mass, std::vector<double>& field) {
    if (auto why = checkImageLength("target", picture, grid)) throw std::invalid_argument(*why);
    readPicture(picture, grid, field);
    rescaleInterior(field, grid, interiorMass(field, grid), mass);
}

}  // namespace

void SmokeSolver::setParameters(double vf_, double vd_, double vg_, double dt_) {
    vf = vf_;
    vd = vd_;
    vg = vg_;
    dt = dt_;
}

void SmokeSolver::setTarget(const RawImage& picture) {
    const GridSize g = grid();
    Field next(target.size(), 0.0);
    readEqualised(picture, g, interiorMass(density, g), next);
    // Copied into place, not swapped: whoever looks at the target's memory
    // (the Python module's arrays) keeps seeing the target.
    std::copy(next.begin(), next.end(), target.begin());
    blur(true);
    targetChanged();
    targetColoursChanged();
}

void SmokeSolver::setTargetBlend(const RawImage& from, const RawImage& to, double weight) {
    const GridSize g = grid();
    const double mass = interiorMass(density, g);
    Field a(target.size(), 0.0), b(target.size(), 0.0);
    readEqualised(from, g, mass, a);
    readEqualised(to, g, mass, b);
    const double keep = 1.0 - weight;
    for (Index j = 1; j <= g.height; ++j)
        for (Index i = 1; i <= g.width; ++i) {
            const Index cell = CellGrid::at(g.width, i, j);
            target[cell] = keep * a[cell] + weight * b[cell];
        }
    blur(true);
    targetChanged();
    targetColoursChanged();
}

}  // namespace nebrix
