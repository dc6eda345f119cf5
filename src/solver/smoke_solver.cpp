#include "nebrix/solver/smoke_solver.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "nebrix/core/limits.hpp"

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
      tapSums(CellGrid::stride(N_)) {
    const Index n = N;

    // A slot holds a lead of 8 values, the N + 2 cells of the longest
    // diagonal rounded up to whole groups of 8, and 8 spare values.
    ringSlotSize = 8 + (n + 2 + 7) / 8 * 8 + 8;
    sizeRing(1);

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
    if (optIn) return optInStep(firstOrder);
    blur(false);
    forceAndAdvectVelocity(true, true, firstOrder, true);
    projectVelocity(false);
    gatherDensity(true, firstOrder);
}

SmokeSolver::Field SmokeSolver::copyDensity() const { return density; }

double* SmokeSolver::alignedRing(Field& ring) {
    constexpr std::uintptr_t line = 64;
    const auto address = reinterpret_cast<std::uintptr_t>(ring.data());
    return ring.data() + (line - address % line) % line / sizeof(double);
}

void SmokeSolver::setThreads(int count) {
    count = count < 1 ? 1 : count > 256 ? 256 : count;
    if (count == team.size()) return;
    sizeRing(count);
    sizeThreadBuffers(count);
    progress = Progress(count);
    if (!sweepSplitFixed) firstGroupSweeps = 10;
    if (!rowSplitFixed) firstThreadRows = 0.5;
    team.resize(count);
}

void SmokeSolver::setRowSplit(double firstThreadFraction) {
    rowSplitFixed = firstThreadFraction > 0.0;  // not NaN either
    firstThreadRows = rowSplitFixed ? std::clamp(firstThreadFraction, 0.1, 0.9) : 0.5;
}

Index SmokeSolver::splitRows(Index rows) const {
    return std::clamp<Index>(std::llround(static_cast<double>(rows) * firstThreadRows), 0, rows);
}

// Two cores of a shared machine may run at different speeds, and the
// difference changes over minutes. From the time per row each thread took,
// the fraction that would have given both the same time; the calling thread's
// fraction moves a quarter of the way there, so that one slow share (a thread
// descheduled for a moment) does not throw it far.
void SmokeSolver::balanceRows(Index rowsFirst, Index rowsSecond, double tookFirst, double tookSecond) {
    if (rowSplitFixed || rowsFirst <= 0 || rowsSecond <= 0 || tookFirst <= 0.0 || tookSecond <= 0.0) return;
    const double perRowFirst = tookFirst / static_cast<double>(rowsFirst);
    const double perRowSecond = tookSecond / static_cast<double>(rowsSecond);
    const double balanced = std::clamp(perRowSecond / (perRowFirst + perRowSecond), 0.25, 0.75);
    firstThreadRows += 0.25 * (balanced - firstThreadRows);
}

void SmokeSolver::releaseHeldRows(Field& field, const Field& scratch, Index lastRow) {
    const std::size_t rowLength = field.size() / static_cast<std::size_t>(lastRow + 1);
    for (Index j = 0; j <= lastRow; ++j) {
        auto& held = heldRows[static_cast<std::size_t>(j)];
        if (!held) continue;
        const auto offset = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(j) * rowLength);
        std::copy_n(scratch.begin() + offset, rowLength, field.begin() + offset);
        held = 0;
    }
}

void SmokeSolver::sizeThreadBuffers(int count) {
    heldRows.assign(static_cast<std::size_t>(N) + 3, 0);
    rowBuffers.assign(count, Field(FaceGridU::stride(N)));
    fluxBuffers.assign(count, Field(static_cast<std::size_t>(8 * FaceGridU::stride(N))));
    ringBuffers.assign(count, Field(static_cast<std::size_t>(5 * ringRows * CellGrid::stride(N))));
    const Index span = static_cast<Index>(kernel.size());
    rowPointers.assign(count, std::vector<const double*>(static_cast<std::size_t>(std::min(span, CellGrid::stride(N)))));
}

}  // namespace nebrix
