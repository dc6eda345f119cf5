#include "smoke_solver.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "solver_limits.hpp"

namespace nebrix {

namespace {

// Validates before any member is allocated; used in the member initialiser list.
std::int32_t checkedN(std::int32_t N, double sigma, const RawImage& source,
                      const RawImage& target) {
    if (auto why = checkSolverSize(N, sigma)) throw std::invalid_argument(*why);
    if (auto why = checkImageLength("source", source, N)) throw std::invalid_argument(*why);
    if (auto why = checkImageLength("target", target, N)) throw std::invalid_argument(*why);
    return N;
}

// L = 1 - 2 * trunc(-3 * sigma); sigma is known to be in range here.
Index kernelLength(double sigma) {
    const auto t = static_cast<std::int32_t>(-3.0 * sigma);
    return 1 - 2 * Index{t};
}

// Sum of the interior cells, row j = 1 first, each row left to right.
double interiorMass(const std::vector<double>& field, Index N) {
    double sum = 0.0;
    for (Index j = 1; j <= N; ++j)
        for (Index i = 1; i <= N; ++i) sum += field[CellGrid::at(N, i, j)];
    return sum;
}

// Interior cells times 1/from, then times to. A field of zero mass is left
// alone: rescaling it would fill it with not-a-numbers.
void rescaleInterior(std::vector<double>& field, Index N, double from, double to) {
    if (from == 0.0) return;
    const double inverse = 1.0 / from;
    for (Index j = 1; j <= N; ++j)
        for (Index i = 1; i <= N; ++i) {
            double& cell = field[CellGrid::at(N, i, j)];
            cell = cell * inverse * to;
        }
}

}  // namespace

SmokeSolver::SmokeSolver(std::int32_t N_, double vf_, double vd_, double vg_, double sigma_,
                         double dt_, const RawImage& source, const RawImage& target_)
    : N(checkedN(N_, sigma_, source, target_)),
      dt(dt_),
      h(1.0 / N_),
      vf(vf_),
      vd(vd_),
      vg(vg_),
      sigma(sigma_),
      u(FaceGridU::size(N_), 0.0),
      v(FaceGridV::size(N_), 0.0),
      density(CellGrid::size(N_), 0.0),
      pressure(CellGrid::size(N_), 0.0),
      faceScratch(FaceGridU::size(N_), 0.0),
      cellU(CellGrid::size(N_), 0.0),
      cellV(CellGrid::size(N_), 0.0),
      target(CellGrid::size(N_), 0.0),
      blurredDensity(CellGrid::size(N_), 0.0),
      blurredTarget(CellGrid::size(N_), 0.0),
      difference(CellGrid::size(N_), 0.0),
      differenceCopy(CellGrid::size(N_), 0.0),
      divergence(CellGrid::size(N_), 0.0),
      kernel(static_cast<std::size_t>(kernelLength(sigma_)), 0.0),
      cellScratch(CellGrid::size(N_), 0.0),
      tapSums(CellGrid::stride(N_)),
      diagonalBase(2 * static_cast<std::size_t>(N_) + 5, 0) {
    const Index n = N;

    // Diagonal t = i + j holds the cells i = max(0, t - N - 1) .. min(t, N + 1).
    // Each gets a slot of whole groups of kDiagonalAlign doubles with a spare
    // group at either end, and element (i, t - i) lies at diagonalBase[t + 1]
    // + i with every base a multiple of the group: vectors over i then start
    // on a 64-byte boundary and may run past the cells of their diagonal
    // without reaching another's. Entries 0 and 2N + 4 stand for the
    // diagonals just outside the grid, through which nothing is read.
    {
        const Index last = n + 1, G = kDiagonalAlign;
        Index start = 0;
        for (Index t = 0; t <= 2 * last; ++t) {
            const Index low = std::max<Index>(0, t - last), high = std::min<Index>(t, last);
            const Index from = low / G * G - G, to = (high + G) / G * G + G;
            diagonalBase[t + 1] = start - from;
            start += to - from;
        }
        diagonalBase[0] = diagonalBase[1];
        diagonalBase[2 * last + 2] = diagonalBase[2 * last + 1];
        // Room to move the origin to a 64-byte boundary.
        pressureDiagonals.assign(static_cast<std::size_t>(start + G), 0.0);
        divergenceDiagonals.assign(static_cast<std::size_t>(start + G), 0.0);
    }

    // Byte 0 goes to the top-left interior cell: file rows run top to bottom,
    // grid rows bottom to top.
    for (Index k = 0; k < n * n; ++k) {
        const Index r = k / n;
        const Index m = k % n;
        const Index cell = CellGrid::at(n, m + 1, n - r);
        density[cell] = source[k] * (1.0 / 256.0);
        target[cell] = target_[k] * (1.0 / 256.0);
    }

    // The image of smaller mass is scaled up to the other's.
    const double D = interiorMass(density, n);
    const double T = interiorMass(target, n);
    if (T < D) rescaleInterior(target, n, T, D);
    else rescaleInterior(density, n, D, T);

    // Gaussian taps exp(-x^2 / sigma^2), normalised by one reciprocal of their sum.
    // Below sigma = 1/3 the single tap is 1, sigma = 0 included (0/0 otherwise).
    const Index L = static_cast<Index>(kernel.size());
    const Index K = L / 2;
    if (L == 1) {
        kernel[0] = 1.0;
    } else {
        for (Index t = 0; t < L; ++t) {
            const double x = static_cast<double>(t - K);
            kernel[t] = std::exp(-((x * x) / (sigma * sigma)));
        }
        double sum = 0.0;
        for (Index t = 0; t < L; ++t) sum += kernel[t];
        const double inverse = 1.0 / sum;
        for (Index t = 0; t < L; ++t) kernel[t] = kernel[t] * inverse;
    }

    // Rings of rows for the blur when its kernel spans at most 64 rows.
    if (L <= 64)
        while (ringRows < L) ringRows *= 2;
    sizeThreadBuffers(1);

    blur(true);
}

void SmokeSolver::step(bool firstOrder) {
    blur(false);
    forceAndAdvectVelocity(true, true, firstOrder);
    project();
    advectDensity(firstOrder);
    applyGathering();
}

SmokeSolver::Field SmokeSolver::copyDensity() const { return density; }

double* SmokeSolver::alignedOrigin(Field& diagonals) {
    const auto address = reinterpret_cast<std::uintptr_t>(diagonals.data());
    const auto misalignment = address % (kDiagonalAlign * sizeof(double));
    if (misalignment == 0) return diagonals.data();
    return diagonals.data() + (kDiagonalAlign * sizeof(double) - misalignment) / sizeof(double);
}

void SmokeSolver::setThreads(int count) {
    count = count < 1 ? 1 : count > 256 ? 256 : count;
    if (count == team.size()) return;
    team.resize(count);
    progress = Progress(count);
    sizeThreadBuffers(count);
}

void SmokeSolver::sizeThreadBuffers(int count) {
    rowBuffers.assign(count, Field(FaceGridU::stride(N)));
    ringBuffers.assign(count, Field(static_cast<std::size_t>(ringRows * CellGrid::stride(N))));
    const Index span = static_cast<Index>(kernel.size());
    rowPointers.assign(count, std::vector<const double*>(static_cast<std::size_t>(std::min(span, CellGrid::stride(N)))));
}

}  // namespace nebrix
