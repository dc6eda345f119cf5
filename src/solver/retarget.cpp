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
void readEqualised(const RawImage& picture, Index N, double mass, std::vector<double>& field) {
    if (auto why = checkImageLength("target", picture, static_cast<std::int32_t>(N)))
        throw std::invalid_argument(*why);
    readPicture(picture, N, field);
    rescaleInterior(field, N, interiorMass(field, N), mass);
}

}  // namespace

void SmokeSolver::setParameters(double vf_, double vd_, double vg_, double dt_) {
    vf = vf_;
    vd = vd_;
    vg = vg_;
    dt = dt_;
}

void SmokeSolver::setTarget(const RawImage& picture) {
    const Index n = N;
    Field next(target.size(), 0.0);
    readEqualised(picture, n, interiorMass(density, n), next);
    // Copied into place, not swapped: whoever looks at the target's memory
    // (the Python module's arrays) keeps seeing the target.
    std::copy(next.begin(), next.end(), target.begin());
    blur(true);
    targetChanged();
    targetColoursChanged();
}

void SmokeSolver::setTargetBlend(const RawImage& from, const RawImage& to, double weight) {
    const Index n = N;
    const double mass = interiorMass(density, n);
    Field a(target.size(), 0.0), b(target.size(), 0.0);
    readEqualised(from, n, mass, a);
    readEqualised(to, n, mass, b);
    const double keep = 1.0 - weight;
    for (Index j = 1; j <= n; ++j)
        for (Index i = 1; i <= n; ++i) {
            const Index cell = CellGrid::at(n, i, j);
            target[cell] = keep * a[cell] + weight * b[cell];
        }
    blur(true);
    targetChanged();
    targetColoursChanged();
}

}  // namespace nebrix
