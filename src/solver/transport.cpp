#include "row_kernels.hpp"
#include "nebrix/solver/smoke_solver.hpp"

namespace nebrix {

// One element at a time through the row kernels the stages run, so these give
// exactly the stages' bits: the flux through each of the two faces of the
// element, the higher minus the lower.

double SmokeSolver::minmod(double x, double y, double z) {
    double out;
    rowKernels().minmod(&out, &x, &y, &z, 0, 0);
    return out;
}

double SmokeSolver::fluxX(const Field& field, double leftVelocity, double rightVelocity, int i, int j,
                          bool cellStride, bool firstOrder) const {
    const Index S = cellStride ? CellGrid::stride(N) : FaceGridU::stride(N);
    const double* f = field.data() + (Index{i} + Index{j} * S);
    const RowKernels& kernels = rowKernels();
    const double invH = 1.0 / h;
    double lower, higher;
    // Face 0 of each call lies between f[0] and f[1] of the pointer given.
    kernels.fluxesAlong(&lower, f - 1, &leftVelocity, 0, 0, firstOrder, invH, dt);
    kernels.fluxesAlong(&higher, f, &rightVelocity, 0, 0, firstOrder, invH, dt);
    return higher - lower;
}

double SmokeSolver::fluxY(const Field& field, double lowerVelocity, double upperVelocity, int i, int j,
                          bool firstOrder) const {
    const Index S = CellGrid::stride(N);
    const double* f = field.data() + (Index{i} + Index{j} * S);
    const RowKernels& kernels = rowKernels();
    const double invH = 1.0 / h;
    // The rows two below to two above the element; first order reads only
    // the middle three (the outer two may lie outside the field then).
    const double* below2 = firstOrder ? f - S : f - 2 * S;
    const double* above2 = firstOrder ? f + S : f + 2 * S;
    const double* lowerRows[4] = {below2, f - S, f, f + S};
    const double* upperRows[4] = {f - S, f, f + S, above2};
    double lower, higher;
    kernels.fluxesAcross(&lower, lowerRows, &lowerVelocity, 0, 0, firstOrder, invH, dt);
    kernels.fluxesAcross(&higher, upperRows, &upperVelocity, 0, 0, firstOrder, invH, dt);
    return higher - lower;
}

}  // namespace nebrix
