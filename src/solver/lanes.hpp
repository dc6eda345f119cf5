#pragma once
// Element-wise arithmetic written once for a single double and for a pair of
// doubles (SSE2's width, available on every x86-64 machine). Each lane performs
// exactly the operations the scalar form performs, in the same order, so both
// give the same bits; branches become selections between values that are all
// computed, which changes no result because no operation here traps.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "grid.hpp"

namespace nebrix::lanes {

using Pair = double __attribute__((vector_size(16)));
using PairMask = long long __attribute__((vector_size(16)));

template <class T> inline T load(const double* p);
template <> inline double load<double>(const double* p) { return *p; }
template <> inline Pair load<Pair>(const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, double x) { *p = x; }
inline void store(double* p, Pair x) { std::memcpy(p, &x, sizeof x); }

inline bool positive(double x) { return x > 0.0; }
inline bool negative(double x) { return x < 0.0; }
inline PairMask positive(Pair x) { return x > 0.0; }
inline PairMask negative(Pair x) { return x < 0.0; }

inline double pick(bool m, double a, double b) { return m ? a : b; }
inline Pair pick(PairMask m, Pair a, Pair b) { return m ? a : b; }

// std::min's rule, b < a ? b : a, lane by lane.
inline double least(double a, double b) { return std::min(a, b); }
inline Pair least(Pair a, Pair b) { return b < a ? b : a; }

// Clears the sign bit, as std::fabs does.
inline double magnitude(double x) { return std::fabs(x); }
inline Pair magnitude(Pair x) {
    PairMask bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7fffffffffffffffLL;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Runs body.template operator()<T>(i) for i = first..last, two at a time
// while it can, the rest one at a time.
template <class Body>
inline void acrossRow(Index first, Index last, Body&& body) {
    Index i = first;
    for (; i + 1 <= last; i += 2) body.template operator()<Pair>(i);
    for (; i <= last; ++i) body.template operator()<double>(i);
}

// ----- The transport operators' arithmetic, lane by lane. -----
// f0 is the element, fm1/fm2 its neighbours on the lower-index side, fp1/fp2
// on the higher; a and b the velocities of the lower and higher interface.

template <class T>
inline T minmod(T x, T y, T z) {
    const auto allPositive = positive(x) & positive(y) & positive(z);
    const auto allNegative = negative(x) & negative(y) & negative(z);
    const T low = least(least(x, y), z);
    const T high = -least(least(-x, -y), -z);
    return pick(allPositive, low, pick(allNegative, high, T{}));
}

// Upwind flux a*f with f taken from the side the flow comes from; 0 when a is 0.
template <class T>
inline T upwind(T a, T lowerSide, T higherSide) {
    const T fromLower = a * lowerSide;
    const T fromHigher = a * higherSide;
    return pick(positive(a), fromLower, pick(negative(a), fromHigher, T{}));
}

template <class T>
inline T firstOrderFlux(T fm1, T f0, T fp1, T a, T b) {
    const T lower = upwind(a, fm1, f0);
    const T higher = upwind(b, f0, fp1);
    return higher - lower;
}

template <class T>
inline T limitedFlux(T fm2, T fm1, T f0, T fp1, T fp2, T a, T b, double invH, double dt) {
    const T lower = upwind(a, fm1, f0);
    const T higher = upwind(b, f0, fp1);
    const T mL = minmod(fp1 - f0, f0 - fm1, fm1 - fm2);
    const T mR = minmod(fp2 - fp1, fp1 - f0, f0 - fm1);
    const T courantL = magnitude(a) * invH * dt;
    const T courantR = magnitude(b) * invH * dt;
    return (higher + mR * (1.0 - courantR)) - (lower + mL * (1.0 - courantL));
}

// The flux difference of the element at f (stride apart along the transport axis).
template <class T>
inline T flux(const double* f, Index stride, T a, T b, bool firstOrder, double invH, double dt) {
    const T fm1 = load<T>(f - stride), f0 = load<T>(f), fp1 = load<T>(f + stride);
    if (firstOrder) return firstOrderFlux(fm1, f0, fp1, a, b);
    return limitedFlux(load<T>(f - 2 * stride), fm1, f0, fp1, load<T>(f + 2 * stride), a, b, invH,
                       dt);
}

}  // namespace nebrix::lanes
