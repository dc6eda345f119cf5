#pragma once
// The element-wise arithmetic of the stages, one row (or one pressure
// diagonal) at a time, compiled once per vector width the processor may have:
// SSE2 (two doubles, every x86-64 machine), AVX2 (four) and AVX-512 (eight).
// Each lane performs the scalar operations in the scalar order, and none of
// the builds may fuse a multiply-add (-ffp-contract=off is global), so every
// width gives the same bits; the widest the processor supports is used.
#include <cstdint>

namespace nebrix {

struct RowKernels {
    using Index = std::int64_t;
    const char* name;

    // out[i] = (((u[i+1] - u[i]) + vAbove[i]) - v[i]) * h, i = 0..count-1.
    void (*divergence)(double* out, const double* u, const double* v, const double* vAbove,
                       Index count, double h);
    // One pressure diagonal's interior cells i = first..last:
    // cur[i] = (up[i] + up[i+1] + down[i] + down[i-1] - d[i]) * 0.25.
    // Whole vectors only, from the multiple of 8 at or below first up to the
    // first multiple of 8 past last: the diagonals are laid out with room for
    // that, and the lanes outside first..last are of no account.
    void (*relax)(double* cur, const double* up, const double* down, const double* d, Index first,
                  Index last);
    // face[i] = face[i] - (p[i] - pBefore[i]) / h, i = first..last.
    void (*gradient)(double* face, const double* p, const double* pBefore, Index first, Index last,
                     double h);
    // out[i] = (a[i] + b[i]) * 0.5, i = first..last.
    void (*mean)(double* out, const double* a, const double* b, Index first, Index last);
    // The transport operators work face by face: the flux through the face
    // between a cell and the next one is its upwind value plus the limited
    // correction, and a cell's transport is the flux through its higher face
    // minus that through its lower face.
    // Along a row: out[i] = the flux between f[i] and f[i + 1] with velocity
    // velocity[i], from f[i - 1] .. f[i + 2].
    void (*fluxesAlong)(double* out, const double* f, const double* velocity, Index first, Index last,
                        bool firstOrder, double invH, double dt);
    // Across rows: out[i] = the flux between rows[1][i] and rows[2][i], from
    // the four rows j - 1 .. j + 2 in rows.
    void (*fluxesAcross)(double* out, const double* const* rows, const double* velocity, Index first,
                         Index last, bool firstOrder, double invH, double dt);
    // The limiter the limited fluxes apply: out[i] = the one of x[i], y[i],
    // z[i] of smallest magnitude when all three share a sign, +0 otherwise
    // (mixed signs, a zero or a NaN), i = first..last. The fluxes apply it
    // inline; this entry lets tests reach the same code.
    void (*minmod)(double* out, const double* x, const double* y, const double* z, Index first, Index last);
    // A velocity component along its own axis:
    // out[i] = f[i] - (flux[i] - fluxBefore[i]) * dtOverH.
    void (*transportFaces)(double* out, const double* f, const double* flux, const double* fluxBefore,
                           Index first, Index last, double dtOverH);
    // The density: out[i] = (d[i] - fx * invH * dt) - fy * invH * dt, with
    // fx = xFlux[i] - xFlux[i - 1] and fy = upperFlux[i] - lowerFlux[i].
    void (*transportCells)(double* out, const double* d, const double* xFlux, const double* upperFlux,
                           const double* lowerFlux, Index first, Index last, double invH, double dt);
    // The gathering's face values: out[i] = ((dHigh[i] - dLow[i]) * invH) *
    // ((bLow[i] + bHigh[i]) * 0.5), i = first..last, from the difference
    // density - target on the cells either side of the face and the blurred
    // target there.
    void (*slopes)(double* out, const double* dLow, const double* dHigh, const double* bLow,
                   const double* bHigh, Index first, Index last, double invH);
    // The gathering passes on the cells i = first..last of one row: with
    // fx and fy formed as for the density, t = field + ((fx + fy) * dt) * invH.
    // The first pass stores (density * B) * t in out, the second density + t * vg.
    void (*gatherFirst)(double* out, const double* field, const double* xFlux, const double* upperFlux,
                        const double* lowerFlux, const double* density, const double* B, Index first,
                        Index last, double invH, double dt);
    void (*gatherSecond)(double* out, const double* field, const double* xFlux, const double* upperFlux,
                         const double* lowerFlux, const double* density, Index first, Index last, double invH,
                         double dt, double vg);
    // Driving force on faces i = first..last between cells P (pointers *P) and
    // Q, then the attenuation, each if asked for.
    void (*drive)(double* face, const double* btP, const double* btQ, const double* bdP,
                  const double* bdQ, Index first, Index last, double h, double vf, double dt,
                  bool drive, double damping, bool damp);
    // face[i] = face[i] - damping * face[i], i = 0..count-1.
    void (*damp)(double* face, Index count, double damping);
    // Eight rows against eight consecutive anti-diagonals, cell (i, j) being
    // element i of diagonal i + j: rows holds rows jb .. jb + 7 (S apart, the
    // pointer at cell 0 of row jb), slots[k] element 0 of diagonal
    // t0 + k, c = t0 - jb. Row jb + r gives cells c - r .. c - r + 7, one to
    // each diagonal; all 64 cells must exist. Values are moved, never changed.
    void (*rowsToDiagonals)(double* const* slots, const double* rows, Index S, Index c);
    void (*diagonalsToRows)(double* rows, const double* const* slots, Index S, Index c);
    // out[i] = x[i] - y[i], i = first..last.
    void (*difference)(double* out, const double* x, const double* y, Index first, Index last);
    // Blur along a row of last+1 samples: out[i] = the in-grid taps of w
    // (2K+1 of them, tap t at offset t - K) summed in ascending order from
    // 0.0, divided by sums[i].
    void (*blurAlong)(double* out, const double* row, const double* w, Index K, const double* sums,
                      Index last);
    // Blur across rows: out[i] = (sum over t = tFirst..tLast, ascending, from
    // 0.0, of rows[t - tFirst][i] * w[t]) / weight + 0.5, i = 0..last.
    void (*blurAcross)(double* out, const double* const* rows, const double* w, Index tFirst,
                       Index tLast, double weight, Index last);
};

// The kernels for the widest vectors this processor has.
const RowKernels& rowKernels();

// Every build this processor can run, narrowest first; for tests and benchmarks.
int rowKernelBuilds();
const RowKernels& rowKernelBuild(int index);
// Makes rowKernels() return the given build from now on.
void useRowKernelBuild(int index);

}  // namespace nebrix
