/*
 * Moves the source picture's smoke toward the target picture, with density held in cells and the
 * velocities u and v on the faces between them. The constructor loads both pictures, equalises
 * their masses, builds the blur kernel and blurs the target once; step then runs its stages over
 * the same member arrays, each relying on what earlier ones left there. The blurred target's slope
 * pushes the velocities, which are damped, advected and corrected by a pressure before they carry
 * the density. Loops that need old neighbour values write to a scratch array and copy it back,
 * while the pressure sweeps work in place.
 */
#include "nebrix/reference/plain_solver.hpp"

#include <algorithm>
#include <cmath>

namespace nebrix::reference {

// The set-up (kernel length and taps, placing the images, equalising their
// masses) repeats the fast solver's on purpose rather than sharing it: this
// library links only core, and with a copy of its own the identity tests
// also check the fast solver's set-up.
namespace {

// The cast drops the fraction toward zero, so the length is odd and the kernel has a middle tap:
// sigma = 1.5 gives t = -4 and 9 taps, and a sigma below 1/3 gives a single tap.
Index kernelLength(double sigma) {
    const auto t = static_cast<std::int32_t>(-3.0 * sigma);
    return 1 - 2 * Index{t};
}

// Leaves out the ring of boundary cells. The cells are added row by row, and another order could
// round to a different sum and so change every rescaled value.
double interiorMass(const std::vector<double>& field, Index W, Index H) {
    double sum = 0.0;
    for (Index j = 1; j <= H; ++j)
        for (Index i = 1; i <= W; ++i) sum += field[CellGrid::at(W, i, j)];
    return sum;
}

// A field of zero mass is left alone rather than filled with not-a-numbers.
void rescaleInterior(std::vector<double>& field, Index W, Index H, double from, double to) {
    if (from == 0.0) return;
    const double inverse = 1.0 / from;
    for (Index j = 1; j <= H; ++j)
        for (Index i = 1; i <= W; ++i) {
            double& cell = field[CellGrid::at(W, i, j)];
            // Evaluated left to right; multiplying by a ready-made to / from could differ in the
            // last bits.
            cell = cell * inverse * to;
        }
}

}  // namespace

PlainSmokeSolver::PlainSmokeSolver(std::int32_t N_, double vf_, double vd_, double vg_,
                                   double sigma_, double dt_, const RawImage& source,
                                   const RawImage& target_)
    : PlainSmokeSolver(GridSize::square(N_), vf_, vd_, vg_, sigma_, dt_, source, target_) {}

PlainSmokeSolver::PlainSmokeSolver(GridSize grid, double vf_, double vd_, double vg_, double sigma_, double dt_,
                                   const RawImage& source, const RawImage& target_)
    : N(grid.width),
      height(grid.height),
      dt(dt_),
      h(1.0 / std::min(grid.width, grid.height)),
      vf(vf_),
      vd(vd_),
      vg(vg_),
      sigma(sigma_),
      u(FaceGridU::size(grid.width, grid.height), 0.0),
      v(FaceGridV::size(grid.width, grid.height), 0.0),
      density(CellGrid::size(grid.width, grid.height), 0.0),
      pressure(CellGrid::size(grid.width, grid.height), 0.0),
      faceScratch(FaceGridU::size(grid.width, grid.height), 0.0),
      cellU(CellGrid::size(grid.width, grid.height), 0.0),
      cellV(CellGrid::size(grid.width, grid.height), 0.0),
      target(CellGrid::size(grid.width, grid.height), 0.0),
      blurredDensity(CellGrid::size(grid.width, grid.height), 0.0),
      blurredTarget(CellGrid::size(grid.width, grid.height), 0.0),
      difference(CellGrid::size(grid.width, grid.height), 0.0),
      differenceCopy(CellGrid::size(grid.width, grid.height), 0.0),
      divergence(CellGrid::size(grid.width, grid.height), 0.0),
      kernel(static_cast<std::size_t>(kernelLength(sigma_)), 0.0),
      cellScratch(CellGrid::size(grid.width, grid.height), 0.0) {
    const Index n = N;
    const Index rows = height;
    // Picture rows top first, each of width bytes.
    for (Index k = 0; k < n * rows; ++k) {
        // Turns the picture upside down, since grid row 1 is at the bottom. With 4 columns and 3
        // rows, k = 5 gives r = 1 and m = 1, so cell (2, 2), and k = 0 lands in the top row at (1,
        // 3). The ring cells keep their zeros.
        const Index r = k / n;
        const Index m = k % n;
        const Index cell = CellGrid::at(n, m + 1, rows - r);
        density[cell] = source[k] * (1.0 / 256.0);
        target[cell] = target_[k] * (1.0 / 256.0);
    }

    const double D = interiorMass(density, n, rows);
    const double T = interiorMass(target, n, rows);
    // The lighter picture is scaled up to the heavier one: D = 30 and T = 20 multiply the target
    // by 1.5. Densities may therefore exceed 1.
    if (T < D) rescaleInterior(target, n, rows, T, D);
    else rescaleInterior(density, n, rows, D, T);

    const Index L = static_cast<Index>(kernel.size());
    const Index K = L / 2;
    // A single tap needs no exponential, and with sigma = 0 the formula below would divide zero by
    // zero.
    if (L == 1) {
        kernel[0] = 1.0;
    } else {
        for (Index t = 0; t < L; ++t) {
            const double x = static_cast<double>(t - K);
            // The exponent has no factor 1/2, so sigma is not the standard deviation: at sigma = 1
            // the tap next to the middle is exp(-1), about 0.37 of the middle one before the taps
            // are scaled to sum to 1.
            kernel[t] = std::exp(-((x * x) / (sigma * sigma)));
        }
        double sum = 0.0;
        for (Index t = 0; t < L; ++t) sum += kernel[t];
        const double inverse = 1.0 / sum;
        for (Index t = 0; t < L; ++t) kernel[t] = kernel[t] * inverse;
    }

    // Needs the finished kernel and the rescaled target. No stage of step writes the target, so
    // this blur holds for the whole run.
    blur(true);
}

// The order matters: the driving force reads the fresh blurred density, and the density is
// advected with velocities the pressure has already corrected. firstOrder reaches the two
// advections only; the gathering uses the limited fluxes regardless.
void PlainSmokeSolver::step(bool firstOrder) {
    blur(false);
    applyDrivingForce();
    attenuateMomentum();
    advectVelocity(firstOrder);
    project();
    advectDensity(firstOrder);
    applyGathering();
}

// Blurs along rows into cellScratch, then along columns into the destination, ring cells included.
// Taps that fall off the grid are skipped and the sum is divided by the weights used, so an edge
// does not darken: a uniform 0.2 comes out as 0.7 everywhere, the added 0.5 included.
void PlainSmokeSolver::blur(bool selectTarget) {
    const Field& source = selectTarget ? target : density;
    Field& destination = selectTarget ? blurredTarget : blurredDensity;
    const Index n = N;
    const Index last = n + 1;
    const Index lastRow = Index{height} + 1;
    const Index K = static_cast<Index>(kernel.size()) / 2;

    for (Index j = 0; j <= lastRow; ++j)
        for (Index i = 0; i <= last; ++i) {
            double weighted = 0.0;
            double weights = 0.0;
            for (Index k = -K; k <= K; ++k)
                if (0 <= i + k && i + k <= last) {
                    weighted += source[CellGrid::at(n, i + k, j)] * kernel[k + K];
                    weights += kernel[k + K];
                }
            cellScratch[CellGrid::at(n, i, j)] = weighted / weights;
        }

    for (Index i = 0; i <= last; ++i)
        for (Index j = 0; j <= lastRow; ++j) {
            double weighted = 0.0;
            double weights = 0.0;
            for (Index k = -K; k <= K; ++k)
                if (0 <= j + k && j + k <= lastRow) {
                    weighted += cellScratch[CellGrid::at(n, i, j + k)] * kernel[k + K];
                    weights += kernel[k + K];
                }
            // The 0.5 is added once, after the second pass. As the target is never negative, its
            // blurred form is at least 0.5, which keeps the division in applyDrivingForce away
            // from zero.
            destination[CellGrid::at(n, i, j)] = weighted / weights + 0.5;
        }
}

// Gives the argument nearest zero when all three share a sign, otherwise 0: (3, 1, 2) gives 1,
// (-3, -1, -2) gives -1 and (1, -1, 2) gives 0. A not-a-number also gives 0, since its comparisons
// fail.
double PlainSmokeSolver::minmod(double x, double y, double z) {
    if (x > 0.0 && y > 0.0 && z > 0.0) return std::min(std::min(x, y), z);
    if (x < 0.0 && y < 0.0 && z < 0.0) return -std::min(std::min(-x, -y), -z);
    return 0.0;
}

// Returns the flux through the right face minus that through the left, each taken from the cell
// the velocity comes from: a = 2 with 3 on the left and 5 on the right gives 6, and a = -2 gives
// -10. Unless firstOrder is set it reads two entries to either side, so i must stay at least 2
// from both ends of the row. cellStride must match the field, as rows of u are one entry longer
// than rows of cells.
double PlainSmokeSolver::fluxX(const Field& field, double leftVelocity, double rightVelocity,
                               int i, int j, bool cellStride, bool firstOrder) const {
    const Index S = cellStride ? Index{N} + 2 : Index{N} + 3;
    const Index k = Index{i} + Index{j} * S;
    const double* f = field.data();
    const double a = leftVelocity;
    const double b = rightVelocity;

    double FL = 0.0;
    if (a > 0.0) FL = a * f[k - 1];
    else if (a < 0.0) FL = a * f[k];
    double FR = 0.0;
    if (b > 0.0) FR = b * f[k];
    else if (b < 0.0) FR = b * f[k + 1];
    if (firstOrder) return FR - FL;

    const double mL = minmod(f[k + 1] - f[k], f[k] - f[k - 1], f[k - 1] - f[k - 2]);
    const double mR = minmod(f[k + 2] - f[k + 1], f[k + 1] - f[k], f[k] - f[k - 1]);
    const double courantL = std::fabs(a) * (1.0 / h) * dt;
    const double courantR = std::fabs(b) * (1.0 / h) * dt;
    return (FR + mR * (1.0 - courantR)) - (FL + mL * (1.0 - courantL));
}

// The vertical counterpart of fluxX. It needs no stride flag because rows of v are as long as rows
// of cells; j must leave two rows below and above for the limited form.
double PlainSmokeSolver::fluxY(const Field& field, double lowerVelocity, double upperVelocity,
                               int i, int j, bool firstOrder) const {
    const Index S = Index{N} + 2;
    const Index k = Index{i} + Index{j} * S;
    const double* f = field.data();
    const double a = lowerVelocity;
    const double b = upperVelocity;

    double FL = 0.0;
    if (a > 0.0) FL = a * f[k - S];
    else if (a < 0.0) FL = a * f[k];
    double FU = 0.0;
    if (b > 0.0) FU = b * f[k];
    else if (b < 0.0) FU = b * f[k + S];
    if (firstOrder) return FU - FL;

    const double mL = minmod(f[k + S] - f[k], f[k] - f[k - S], f[k - S] - f[k - 2 * S]);
    const double mU = minmod(f[k + 2 * S] - f[k + S], f[k + S] - f[k], f[k] - f[k - S]);
    const double courantL = std::fabs(a) * (1.0 / h) * dt;
    const double courantU = std::fabs(b) * (1.0 / h) * dt;
    return (FU + mU * (1.0 - courantU)) - (FL + mL * (1.0 - courantL));
}

void PlainSmokeSolver::applyDrivingForce() {
    const Index n = N;
    const Field& BT = blurredTarget;
    const Field& BD = blurredDensity;
    // P is the cell left of or below the face and Q the one beyond it, so a positive gain pushes
    // toward Q. With BT 1 and 3, BD 2 and 2, h = 0.5, vf = 1 and dt = 0.1 the steps give 4, 2, 4,
    // 4 and 0.4. They stay separate to fix the order of rounding.
    auto gain = [&](Index P, Index Q) {
        double g = (BT[Q] - BT[P]) / h;
        g = g / ((BT[P] + BT[Q]) * 0.5);
        g = g * ((BD[P] + BD[Q]) * 0.5);
        g = g * vf;
        g = g * dt;
        return g;
    };

    const Index rows = height;
    for (Index i = 1; i <= n + 1; ++i)
        for (Index j = 1; j <= rows; ++j) {
            // Face i lies between cells i - 1 and i, so the first and last faces of this loop read
            // ring cells, which blur has filled.
            double& face = u[FaceGridU::at(n, i, j)];
            face = face + gain(CellGrid::at(n, i - 1, j), CellGrid::at(n, i, j));
        }

    for (Index i = 1; i <= n; ++i)
        for (Index j = 1; j <= rows + 1; ++j) {
            double& face = v[FaceGridV::at(n, i, j)];
            face = face + gain(CellGrid::at(n, i, j - 1), CellGrid::at(n, i, j));
        }
}

void PlainSmokeSolver::attenuateMomentum() {
    // Covers every face, the outermost too. Each keeps the share 1 - vd * dt, so its sign holds
    // only while vd * dt is below 1.
    for (Field* faces : {&u, &v})
        for (double& x : *faces) x = x - vd * dt * x;
}

void PlainSmokeSolver::advectVelocity(bool firstOrder) {
    const Index n = N;
    const int last = N;
    const int lastRow = height;

    for (Index i = 1; i <= n; ++i)
        for (Index j = 1; j <= lastRow; ++j) {
            // Both averages are taken before u or v changes, so the two advections below use
            // velocities of the same moment.
            cellU[CellGrid::at(n, i, j)] =
                (u[FaceGridU::at(n, i + 1, j)] + u[FaceGridU::at(n, i, j)]) * 0.5;
            cellV[CellGrid::at(n, i, j)] =
                (v[FaceGridV::at(n, i, j + 1)] + v[FaceGridV::at(n, i, j)]) * 0.5;
        }

    const double dtOverH = dt / h;

    // The fluxes read the old u while results go to the copy; faces outside the loop keep their
    // values through it.
    faceScratch = u;
    for (int i = 2; i <= last; ++i)
        for (int j = 2; j <= lastRow - 1; ++j) {
            const double flux = fluxX(u, cellU[CellGrid::at(n, i - 1, j)],
                                      cellU[CellGrid::at(n, i, j)], i, j, false, firstOrder);
            faceScratch[FaceGridU::at(n, i, j)] = u[FaceGridU::at(n, i, j)] - flux * dtOverH;
        }
    u = faceScratch;

    // The assignment also gives the scratch array the size of v, so one buffer serves both kinds
    // of face.
    faceScratch = v;
    for (int i = 2; i <= last - 1; ++i)
        for (int j = 2; j <= lastRow; ++j) {
            const double flux = fluxY(v, cellV[CellGrid::at(n, i, j - 1)],
                                      cellV[CellGrid::at(n, i, j)], i, j, firstOrder);
            faceScratch[FaceGridV::at(n, i, j)] = v[FaceGridV::at(n, i, j)] - flux * dtOverH;
        }
    v = faceScratch;
}

void PlainSmokeSolver::project() {
    const Index n = N;
    const Index last = n + 1;
    const Index lastRow = Index{height} + 1;
    const Index S = n + 2;

    for (Index i = 0; i <= last; ++i)
        for (Index j = 0; j <= lastRow; ++j) {
            const Index k = CellGrid::at(n, i, j);
            // The velocity differences are multiplied by h, not divided, which makes this h * h
            // times the divergence. The sweeps can then use plain neighbour sums without a factor
            // of h.
            divergence[k] = (((u[FaceGridU::at(n, i + 1, j)] - u[FaceGridU::at(n, i, j)]) +
                              v[FaceGridV::at(n, i, j + 1)]) -
                             v[FaceGridV::at(n, i, j)]) *
                            h;
            // Starting from zero makes the result depend on the velocities alone, not on the
            // previous step's pressure.
            pressure[k] = 0.0;
        }

    double* p = pressure.data();
    const double* d = divergence.data();
    const double third = 1.0 / 3.0;
    // The count is fixed, with no test of convergence. Since p is updated in place, a cell sees
    // this sweep's left and lower values but the last sweep's right and upper ones; a separate
    // output array would give other numbers.
    for (int sweep = 0; sweep < 20; ++sweep)
        for (Index i = 0; i <= last; ++i)
            for (Index j = 0; j <= lastRow; ++j) {
                const Index k = i + j * S;
                double r;
                // A ring cell averages only the neighbours it has: two at a corner, three along a
                // side. The terms are added in a set order for each case, and reordering them, or
                // dividing by 3 instead of multiplying by third, could change the last bits.
                if (i == 0 && j == 0) r = (p[k + S] + p[k + 1] - d[k]) * 0.5;
                else if (i == 0 && j == lastRow) r = (p[k + 1] + p[k - S] - d[k]) * 0.5;
                else if (i == last && j == 0) r = (p[k + S] + p[k - 1] - d[k]) * 0.5;
                else if (i == last && j == lastRow) r = (p[k - 1] + p[k - S] - d[k]) * 0.5;
                else if (i == 0) r = (p[k + S] + p[k - S] + p[k + 1] - d[k]) * third;
                else if (j == 0) r = (p[k - 1] + p[k + S] + p[k + 1] - d[k]) * third;
                else if (i == last) r = (p[k - S] + p[k - 1] + p[k + S] - d[k]) * third;
                else if (j == lastRow) r = (p[k - S] + p[k + 1] + p[k - 1] - d[k]) * third;
                else r = (p[k + S] + p[k + 1] + p[k - S] + p[k - 1] - d[k]) * 0.25;
                p[k] = r;
            }

    for (Index i = 1; i <= n + 1; ++i)
        for (Index j = 1; j <= lastRow - 1; ++j) {
            double& face = u[FaceGridU::at(n, i, j)];
            face = face - (pressure[CellGrid::at(n, i, j)] - pressure[CellGrid::at(n, i - 1, j)]) / h;
        }

    for (Index i = 1; i <= n; ++i)
        for (Index j = 1; j <= lastRow; ++j) {
            double& face = v[FaceGridV::at(n, i, j)];
            face = face - (pressure[CellGrid::at(n, i, j)] - pressure[CellGrid::at(n, i, j - 1)]) / h;
        }
}

void PlainSmokeSolver::advectDensity(bool firstOrder) {
    const Index n = N;
    const int last = N;
    const double invH = 1.0 / h;

    const int lastRow = height;
    // Both fluxes of a cell are formed from the old density, and the outer two layers of cells,
    // which the loop skips, keep theirs.
    cellScratch = density;
    for (int i = 2; i <= last - 1; ++i)
        for (int j = 2; j <= lastRow - 1; ++j) {
            const Index k = CellGrid::at(n, i, j);
            const double fx = fluxX(density, u[FaceGridU::at(n, i, j)],
                                    u[FaceGridU::at(n, i + 1, j)], i, j, true, firstOrder);
            // v[k] is the cell's lower face: a cell index also addresses v, because the row
            // lengths agree.
            const double fy = fluxY(density, v[k], v[FaceGridV::at(n, i, j + 1)], i, j,
                                    firstOrder);
            // Written out rather than with a ready-made dt / h as in advectVelocity; the two forms
            // can round differently.
            cellScratch[k] = (density[k] - fx * invH * dt) - fy * invH * dt;
        }
    density = cellScratch;
}

// Works in two passes over density minus target. The first advances that difference by its fluxes
// and weights it with density times blurred target; the second advances the weighted field with
// the same face velocities and adds vg times the outcome to the density.
void PlainSmokeSolver::applyGathering() {
    const Index n = N;
    const int last = N;
    const Index S = n + 2;
    const double invH = 1.0 / h;
    const Field& B = blurredTarget;
    const int lastRow = height;
    const Index cells = CellGrid::size(n, lastRow);

    for (Index k = 0; k < cells; ++k) difference[k] = density[k] - target[k];
    // Kept because difference is overwritten between the passes, while the second pass still
    // derives its face velocities from the original.
    differenceCopy = difference;
    // Cells the loops skip keep the plain difference, which the stencils of the second pass read
    // near the edge.
    cellScratch = difference;

    struct Faces {
        double left, right, lower, upper;
    };
    // A face velocity is the slope of D times the mean blurred target: D of 0.1 and 0.3 with invH
    // = 2 and B of 0.6 and 1.0 gives 0.4 * 0.8 = 0.32.
    auto facesOf = [&](const Field& D, Index k) {
        Faces f;
        f.left = ((D[k] - D[k - 1]) * invH) * ((B[k - 1] + B[k]) * 0.5);
        f.right = ((D[k + 1] - D[k]) * invH) * ((B[k] + B[k + 1]) * 0.5);
        f.lower = ((D[k] - D[k - S]) * invH) * ((B[k - S] + B[k]) * 0.5);
        f.upper = ((D[k + S] - D[k]) * invH) * ((B[k] + B[k + S]) * 0.5);
        return f;
    };

    for (int i = 2; i <= last - 1; ++i)
        for (int j = 2; j <= lastRow - 1; ++j) {
            const Index k = CellGrid::at(n, i, j);
            const Faces f = facesOf(difference, k);
            const double fy = fluxY(difference, f.lower, f.upper, i, j, false);
            const double fx = fluxX(difference, f.left, f.right, i, j, true, false);
            const double t = difference[k] + ((fx + fy) * dt) * invH;
            cellScratch[k] = (density[k] * blurredTarget[k]) * t;
        }

    difference = cellScratch;

    for (int i = 2; i <= last - 1; ++i)
        for (int j = 2; j <= lastRow - 1; ++j) {
            const Index k = CellGrid::at(n, i, j);
            const Faces f = facesOf(differenceCopy, k);
            const double fy = fluxY(difference, f.lower, f.upper, i, j, false);
            const double fx = fluxX(difference, f.left, f.right, i, j, true, false);
            cellScratch[k] = difference[k] + ((fx + fy) * dt) * invH;
            // Updating in place does no harm here, as no neighbour's flux or face velocity reads
            // the density in this pass.
            density[k] = density[k] + cellScratch[k] * vg;
        }
}

}  // namespace nebrix::reference
