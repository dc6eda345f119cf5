// Included once by each of row_kernels_sse2.cpp, row_kernels_avx2.cpp and
// row_kernels_avx512.cpp, which define NEBRIX_LANES (2, 4 or 8, the widest
// vector their compiler flags allow) and NEBRIX_KERNELS (the name of the
// function returning their table). Everything here has internal linkage and
// uses no library templates: code built for a wider processor must never be
// picked by the linker in place of a library function's baseline copy.
#include <cstdint>

#include "row_kernels.hpp"

namespace nebrix {
namespace {

using Index = std::int64_t;
using W2 = double __attribute__((vector_size(16)));
using W4 = double __attribute__((vector_size(32)));
using W8 = double __attribute__((vector_size(64)));

template <class T>
inline T load(const double* p) {
    T v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
inline void store(double* p, T v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// With vectors, comparisons give lane masks and ?: selects lane by lane.
template <class M, class T>
inline T pick(M mask, T a, T b) {
    return mask ? a : b;
}
// std::min's rule: b < a ? b : a.
template <class T>
inline T least(T a, T b) {
    return pick(b < a, b, a);
}
// b > a ? b : a.
template <class T>
inline T greatest(T a, T b) {
    return pick(b > a, b, a);
}
// Clears the sign bit, as std::fabs does.
template <class T>
inline T magnitude(T x) {
    if constexpr (sizeof(T) == sizeof(double)) {
        return __builtin_fabs(x);
    } else {
        using Mask = decltype(x < x);
        Mask bits;
        __builtin_memcpy(&bits, &x, sizeof x);
        bits &= 0x7fffffffffffffffLL;
        __builtin_memcpy(&x, &bits, sizeof x);
        return x;
    }
}

// body.template operator()<T>(i) over i = first..last, widest vectors first.
template <class Body>
inline void acrossRow(Index first, Index last, Body&& body) {
    Index i = first;
#if NEBRIX_LANES >= 8
    for (; i + 7 <= last; i += 8) body.template operator()<W8>(i);
#endif
#if NEBRIX_LANES >= 4
    for (; i + 3 <= last; i += 4) body.template operator()<W4>(i);
#endif
    for (; i + 1 <= last; i += 2) body.template operator()<W2>(i);
    for (; i <= last; ++i) body.template operator()<double>(i);
}

// ----- The transport operators, lane by lane. f0 is the element, fm1/fm2 its
// neighbours on the lower-index side, fp1/fp2 on the higher; a and b the
// velocities of the lower and the higher interface.

template <class T>
inline T minmod(T x, T y, T z) {
    const auto allPositive = (x > 0.0) & (y > 0.0) & (z > 0.0);
    const auto allNegative = (x < 0.0) & (y < 0.0) & (z < 0.0);
    // Each is used only when all three are of one sign, none zero and none
    // a NaN; then -min(-x, -y, -z) is max(x, y, z) exactly.
    const T low = least(least(x, y), z);
    const T high = greatest(greatest(x, y), z);
    return pick(allPositive, low, pick(allNegative, high, T{}));
}

// a times the value on the side the flow comes from; 0 when a is 0.
template <class T>
inline T upwind(T a, T lowerSide, T higherSide) {
    const T fromLower = a * lowerSide;
    const T fromHigher = a * higherSide;
    return pick(a > 0.0, fromLower, pick(a < 0.0, fromHigher, T{}));
}

// The flux through the face between the cells at f and f + stride, whose
// velocity is a: the upwind value plus the limited correction. A cell's
// transport is the flux through its higher face minus that through its lower
// one; the lower face of a cell is the higher face of the cell before, with
// the same operands, so each face is worked out once for both.
// before, at, after and beyond are four cells in a line, the face between at
// and after; before and beyond are read only for the limited correction.
template <class T>
inline T faceFlux(const double* before, const double* at, const double* after, const double* beyond, T a,
                  bool firstOrder, double invH, double dt) {
    const T f0 = load<T>(at), fp1 = load<T>(after);
    const T across = upwind(a, f0, fp1);
    if (firstOrder) return across;
    const T m = minmod(load<T>(beyond) - fp1, fp1 - f0, f0 - load<T>(before));
    return across + m * (1.0 - magnitude(a) * invH * dt);
}

// ----- The kernels (see row_kernels.hpp).

void divergence(double* out, const double* u, const double* v, const double* vAbove, Index count,
                double h) {
    acrossRow(0, count - 1, [&]<class T>(Index i) {
        store(out + i, (((load<T>(u + i + 1) - load<T>(u + i)) + load<T>(vAbove + i)) - load<T>(v + i)) * h);
    });
}

void relax(double* cur, const double* up, const double* down, const double* d, Index first, Index last) {
#if NEBRIX_LANES >= 8
    using T = W8;
    auto nextOne = [](T a, T b) { return __builtin_shufflevector(a, b, 1, 2, 3, 4, 5, 6, 7, 8); };
    auto previousOne = [](T a, T b) { return __builtin_shufflevector(a, b, 7, 8, 9, 10, 11, 12, 13, 14); };
#elif NEBRIX_LANES >= 4
    using T = W4;
    auto nextOne = [](T a, T b) { return __builtin_shufflevector(a, b, 1, 2, 3, 4); };
    auto previousOne = [](T a, T b) { return __builtin_shufflevector(a, b, 3, 4, 5, 6); };
#else
    using T = W2;
    auto nextOne = [](T a, T b) { return __builtin_shufflevector(a, b, 1, 2); };
    auto previousOne = [](T a, T b) { return __builtin_shufflevector(a, b, 1, 2); };
#endif
    // All vectors start on a multiple of their width; up[i + 1] and down[i - 1]
    // are put together from the aligned vectors on either side.
    constexpr Index width = sizeof(T) / sizeof(double);
    Index i = first / width * width;
    T upHere = load<T>(up + i), downBefore = load<T>(down + i - width);
    for (; i <= last; i += width) {
        const T upAfter = load<T>(up + i + width), downHere = load<T>(down + i);
        const T right = nextOne(upHere, upAfter);
        const T left = previousOne(downBefore, downHere);
        store(cur + i, ((((upHere + right) + downHere) + left) - load<T>(d + i)) * 0.25);
        upHere = upAfter;
        downBefore = downHere;
    }
}

void gradient(double* face, const double* p, const double* pBefore, Index first, Index last, double h) {
    acrossRow(first, last, [&]<class T>(Index i) {
        store(face + i, load<T>(face + i) - (load<T>(p + i) - load<T>(pBefore + i)) / h);
    });
}

void mean(double* out, const double* a, const double* b, Index first, Index last) {
    acrossRow(first, last,
              [&]<class T>(Index i) { store(out + i, (load<T>(a + i) + load<T>(b + i)) * 0.5); });
}

void fluxesAlong(double* out, const double* f, const double* velocity, Index first, Index last,
                 bool firstOrder, double invH, double dt) {
    acrossRow(first, last, [&]<class T>(Index i) {
        store(out + i, faceFlux(f + i - 1, f + i, f + i + 1, f + i + 2, load<T>(velocity + i), firstOrder, invH, dt));
    });
}

void fluxesAcross(double* out, const double* const* rows, const double* velocity, Index first, Index last,
                  bool firstOrder, double invH, double dt) {
    const double *below = rows[0], *here = rows[1], *above = rows[2], *beyond = rows[3];
    acrossRow(first, last, [&]<class T>(Index i) {
        store(out + i,
              faceFlux(below + i, here + i, above + i, beyond + i, load<T>(velocity + i), firstOrder, invH, dt));
    });
}

void minmodRow(double* out, const double* x, const double* y, const double* z, Index first, Index last) {
    acrossRow(first, last, [&]<class T>(Index i) {
        store(out + i, minmod(load<T>(x + i), load<T>(y + i), load<T>(z + i)));
    });
}

void transportFaces(double* out, const double* f, const double* flux, const double* fluxBefore, Index first,
                    Index last, double dtOverH) {
    acrossRow(first, last, [&]<class T>(Index i) {
        store(out + i, load<T>(f + i) - (load<T>(flux + i) - load<T>(fluxBefore + i)) * dtOverH);
    });
}

void transportCells(double* out, const double* d, const double* xFlux, const double* upperFlux,
                    const double* lowerFlux, Index first, Index last, double invH, double dt) {
    acrossRow(first, last, [&]<class T>(Index i) {
        const T fx = load<T>(xFlux + i) - load<T>(xFlux + i - 1);
        const T fy = load<T>(upperFlux + i) - load<T>(lowerFlux + i);
        store(out + i, (load<T>(d + i) - fx * invH * dt) - fy * invH * dt);
    });
}

void slopes(double* out, const double* dLow, const double* dHigh, const double* bLow, const double* bHigh,
            Index first, Index last, double invH) {
    acrossRow(first, last, [&]<class T>(Index i) {
        const T slope = (load<T>(dHigh + i) - load<T>(dLow + i)) * invH;
        store(out + i, slope * ((load<T>(bLow + i) + load<T>(bHigh + i)) * 0.5));
    });
}

// The gathering's transport of field at cell k: field + ((fx + fy) * dt) * invH.
template <class T>
inline T gathered(const double* field, const double* xFlux, const double* upperFlux, const double* lowerFlux,
                  Index k, double invH, double dt) {
    const T fx = load<T>(xFlux + k) - load<T>(xFlux + k - 1);
    const T fy = load<T>(upperFlux + k) - load<T>(lowerFlux + k);
    return load<T>(field + k) + ((fx + fy) * dt) * invH;
}

void gatherFirst(double* out, const double* field, const double* xFlux, const double* upperFlux,
                 const double* lowerFlux, const double* density, const double* B, Index first, Index last,
                 double invH, double dt) {
    acrossRow(first, last, [&]<class T>(Index k) {
        const T t = gathered<T>(field, xFlux, upperFlux, lowerFlux, k, invH, dt);
        store(out + k, (load<T>(density + k) * load<T>(B + k)) * t);
    });
}

void gatherSecond(double* out, const double* field, const double* xFlux, const double* upperFlux,
                  const double* lowerFlux, const double* density, Index first, Index last, double invH, double dt,
                  double vg) {
    acrossRow(first, last, [&]<class T>(Index k) {
        const T t = gathered<T>(field, xFlux, upperFlux, lowerFlux, k, invH, dt);
        store(out + k, load<T>(density + k) + t * vg);
    });
}

void drive(double* face, const double* btP, const double* btQ, const double* bdP, const double* bdQ,
           Index first, Index last, double h, double vf, double dt, bool driving, double damping,
           bool damps) {
    acrossRow(first, last, [&]<class T>(Index i) {
        T x = load<T>(face + i);
        if (driving) {
            const T P = load<T>(btP + i), Q = load<T>(btQ + i);
            T g = (Q - P) / h;
            g = g / ((P + Q) * 0.5);
            g = g * ((load<T>(bdP + i) + load<T>(bdQ + i)) * 0.5);
            g = g * vf;
            g = g * dt;
            x = x + g;
        }
        if (damps) x = x - damping * x;
        store(face + i, x);
    });
}

void damp(double* face, Index count, double damping) {
    acrossRow(0, count - 1, [&]<class T>(Index i) {
        const T x = load<T>(face + i);
        store(face + i, x - damping * x);
    });
}

void difference(double* out, const double* x, const double* y, Index first, Index last) {
    acrossRow(first, last, [&]<class T>(Index i) { store(out + i, load<T>(x + i) - load<T>(y + i)); });
}

#if NEBRIX_LANES >= 8
// x[k] lane m becomes x[m] lane k.
inline void transpose8(W8 (&x)[8]) {
    W8 a[8], b[8];
    for (int r = 0; r < 8; r += 2) {
        a[r] = __builtin_shufflevector(x[r], x[r + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        a[r + 1] = __builtin_shufflevector(x[r], x[r + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    for (int r = 0; r < 8; r += 4)
        for (int q = 0; q < 2; ++q) {
            b[r + q] = __builtin_shufflevector(a[r + q], a[r + q + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            b[r + q + 2] = __builtin_shufflevector(a[r + q], a[r + q + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    for (int q = 0; q < 4; ++q) {
        x[q] = __builtin_shufflevector(b[q], b[q + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        x[q + 4] = __builtin_shufflevector(b[q], b[q + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Diagonal t0 + k holds the cells of the eight rows at elements c + k - 7 ..
// c + k, row jb + 7 first: a transpose of the rows taken last row first.
void rowsToDiagonals(double* const* slots, const double* rows, Index S, Index c) {
    W8 x[8];
    for (Index r = 0; r < 8; ++r) x[7 - r] = load<W8>(rows + r * S + c - r);
    transpose8(x);
    for (Index k = 0; k < 8; ++k) store(slots[k] + c + k - 7, x[k]);
}

void diagonalsToRows(double* rows, const double* const* slots, Index S, Index c) {
    W8 x[8];
    for (Index k = 0; k < 8; ++k) x[k] = load<W8>(slots[k] + c + k - 7);
    transpose8(x);
    for (Index r = 0; r < 8; ++r) store(rows + r * S + c - r, x[7 - r]);
}
#else
// Cell c - r + k of row jb + r is element c - r + k of diagonal t0 + k.
void rowsToDiagonals(double* const* slots, const double* rows, Index S, Index c) {
    for (Index r = 0; r < 8; ++r)
        for (Index k = 0; k < 8; ++k) slots[k][c - r + k] = rows[r * S + c - r + k];
}

void diagonalsToRows(double* rows, const double* const* slots, Index S, Index c) {
    for (Index r = 0; r < 8; ++r)
        for (Index k = 0; k < 8; ++k) rows[r * S + c - r + k] = slots[k][c - r + k];
}
#endif

inline Index larger(Index a, Index b) { return a < b ? b : a; }
inline Index smaller(Index a, Index b) { return a < b ? a : b; }

void blurAlong(double* out, const double* row, const double* w, Index K, const double* sums, Index last) {
    // Positions K..last-K have every tap inside the row.
    auto edge = [&](Index i) {
        double sum = 0.0;
        for (Index t = larger(0, K - i); t <= smaller(2 * K, K + last - i); ++t) sum += row[i + t - K] * w[t];
        out[i] = sum / sums[i];
    };
    const Index full0 = K, full1 = last - K;
    if (full0 > full1) {
        for (Index i = 0; i <= last; ++i) edge(i);
        return;
    }
    for (Index i = 0; i < full0; ++i) edge(i);
    acrossRow(full0, full1, [&]<class T>(Index i) {
        T sum = T{};
        for (Index t = 0; t <= 2 * K; ++t) sum += load<T>(row + i + t - K) * w[t];
        store(out + i, sum / load<T>(sums + i));
    });
    for (Index i = full1 + 1; i <= last; ++i) edge(i);
}

void blurAcross(double* out, const double* const* rows, const double* w, Index tFirst, Index tLast,
                double weight, Index last) {
    acrossRow(0, last, [&]<class T>(Index i) {
        T sum = T{};
        for (Index t = tFirst; t <= tLast; ++t) sum += load<T>(rows[t - tFirst] + i) * w[t];
        store(out + i, sum / weight + 0.5);
    });
}

}  // namespace

const RowKernels& NEBRIX_KERNELS() {
    static const RowKernels table{
        .name = NEBRIX_KERNELS_LABEL,
        .divergence = divergence,
        .relax = relax,
        .gradient = gradient,
        .mean = mean,
        .fluxesAlong = fluxesAlong,
        .fluxesAcross = fluxesAcross,
        .minmod = minmodRow,
        .transportFaces = transportFaces,
        .transportCells = transportCells,
        .slopes = slopes,
        .gatherFirst = gatherFirst,
        .gatherSecond = gatherSecond,
        .drive = drive,
        .damp = damp,
        .rowsToDiagonals = rowsToDiagonals,
        .diagonalsToRows = diagonalsToRows,
        .difference = difference,
        .blurAlong = blurAlong,
        .blurAcross = blurAcross,
    };
    return table;
}

}  // namespace nebrix
