#include "potential_pyramid.hpp"

#include <algorithm>
#include <cmath>

#include "thread_policy.hpp"

namespace nebrix {

PotentialPyramid::PotentialPyramid(Index W, Index H) : S(W + 2) {
    // The levels: the block, then both sides halved (rounded up) until
    // neither is above 2; a side that reached 1 stays 1.
    const Index M0 = std::max<Index>(0, W - 2), R0 = std::max<Index>(0, H - 2);
    for (Index M = M0, R = R0; M > 0 && R > 0; M = (M + 1) / 2, R = (R + 1) / 2) {
        sizes.push_back(M);
        heights.push_back(R);
        pyramid.emplace_back(static_cast<std::size_t>(M * R), 0.0);
        potentials.emplace_back(static_cast<std::size_t>(M * R), 0.0);
        if (M <= 2 && R <= 2) break;
    }
    upRows.assign(static_cast<std::size_t>(M0 * R0), 0.0);
}

namespace {

// Levels smaller than this are formed on the calling thread alone: handing
// out their few rows costs more than they do.
constexpr Index kSharedRows = 48;

}  // namespace

void PotentialPyramid::form(const Field& field, double h, Field& phi, int maxLevels, ThreadPolicy* threads) {
    if (sizes.empty()) return;
    const Index M0 = sizes[0], R0 = heights[0];
    // body(first, last) for the rows 0..rows-1, shared when worth it.
    // A step that gives way to a stop gives way here too, between walks.
    auto rows = [&](Index count, auto&& body) {
        if (threads != nullptr && threads->stopAsked()) return;
        if (threads != nullptr && threads->size() > 1 && count >= kSharedRows)
            threads->forRows(0, count - 1, [&](Index first, Index last, int) { body(first, last); });
        else if (count > 0)
            body(Index{0}, count - 1);
    };
    Field& a0 = pyramid[0];
    rows(R0, [&](Index j0, Index j1) {
        for (Index j = j0; j <= j1; ++j)
            for (Index i = 0; i < M0; ++i) a0[i + j * M0] = field[(i + 2) + (j + 2) * S];
    });
    std::size_t levels = sizes.size();
    if (maxLevels > 0) levels = std::min(levels, static_cast<std::size_t>(maxLevels));
    for (std::size_t k = 1; k < levels; ++k) {
        // Mf, Mc: row lengths; Rf, Rc: rows.
        const Index Mf = sizes[k - 1], Mc = sizes[k], Rf = heights[k - 1], Rc = heights[k];
        const Field& f = pyramid[k - 1];
        Field& c = pyramid[k];
        rows(Rc, [&](Index J0, Index J1) {
            for (Index J = J0; J <= J1; ++J) {
                // Blocks of four fine cells, then the last column and row,
                // which may hold fewer when the fine size is odd.
                if (2 * J + 1 < Rf) {
                    const double* low = f.data() + 2 * J * Mf;
                    const double* high = low + Mf;
                    double* out = c.data() + J * Mc;
                    for (Index I = 0; 2 * I + 1 < Mf; ++I) {
                        double sum = 0.0;
                        sum += low[2 * I];
                        sum += low[2 * I + 1];
                        sum += high[2 * I];
                        sum += high[2 * I + 1];
                        out[I] = sum / 4;
                    }
                }
                for (Index I = 0; I < Mc; ++I) {
                    if (2 * I + 1 < Mf && 2 * J + 1 < Rf) continue;
                    double sum = 0.0;
                    int count = 0;
                    for (Index t = 0; t < 2; ++t)
                        for (Index q = 0; q < 2; ++q) {
                            const Index i = 2 * I + q, j = 2 * J + t;
                            if (i < Mf && j < Rf) {
                                sum += f[i + j * Mf];
                                ++count;
                            }
                        }
                    c[I + J * Mc] = sum / count;
                }
            }
        });
    }
    // From the top: phi_k = 4^k a_k + the bilinear interpolation of phi_{k+1}.
    Field& acc = potentials[levels - 1];
    double weight = std::ldexp(1.0, 2 * static_cast<int>(levels - 1));
    for (std::size_t m = 0; m < acc.size(); ++m) acc[m] = weight * pyramid[levels - 1][m];
    for (std::size_t k = levels - 1; k-- > 0;) {
        weight *= 0.25;
        const Index Mf = sizes[k], Mc = sizes[k + 1], Rf = heights[k], Rc = heights[k + 1];
        const Field& c = potentials[k + 1];
        Field& f = potentials[k];
        // Fine cell i lies at coarse position i / 2 - 1/4: between coarse
        // cells (i - 1) / 2 and its right neighbour for even i, with weights
        // 1/4 and 3/4, and the mirror of that for odd i; clamped at the ends.
        auto alongSide = [&](Index i, Index& low, Index& high, double& wLow, Index Mc) {
            const Index I = i / 2;
            if (i % 2 == 0) {
                low = std::max<Index>(0, I - 1);
                high = I;
                wLow = 0.25;
            } else {
                low = I;
                high = std::min(I + 1, Mc - 1);
                wLow = 0.75;
            }
            high = std::min(high, Mc - 1);
        };
        auto along = [&](Index i, Index& low, Index& high, double& wLow) { alongSide(i, low, high, wLow, Mc); };
        auto across = [&](Index j, Index& low, Index& high, double& wLow) { alongSide(j, low, high, wLow, Rc); };
        rows(Rc, [&](Index J0, Index J1) {
            for (Index J = J0; J <= J1; ++J) {
                const double* in = c.data() + J * Mc;
                double* out = upRows.data() + J * Mf;
                // Inside, fine cells 2I and 2I + 1 lie between coarse cells
                // I - 1, I and I, I + 1; the ends are clamped.
                for (Index I = 1; 2 * I + 1 < Mf && I + 1 < Mc; ++I) {
                    out[2 * I] = 0.25 * in[I - 1] + (1.0 - 0.25) * in[I];
                    out[2 * I + 1] = 0.75 * in[I] + (1.0 - 0.75) * in[I + 1];
                }
                for (Index i = 0; i < Mf; ++i) {
                    const Index I = i / 2;
                    if (I >= 1 && 2 * I + 1 < Mf && I + 1 < Mc) continue;
                    Index lo, hi;
                    double w;
                    along(i, lo, hi, w);
                    out[i] = w * in[lo] + (1.0 - w) * in[hi];
                }
            }
        });
        rows(Rf, [&](Index j0, Index j1) {
            for (Index j = j0; j <= j1; ++j) {
                Index lo, hi;
                double w;
                across(j, lo, hi, w);
                const double* low = upRows.data() + lo * Mf;
                const double* high = upRows.data() + hi * Mf;
                const double* own = pyramid[k].data() + j * Mf;
                double* out = f.data() + j * Mf;
                for (Index i = 0; i < Mf; ++i) out[i] = weight * own[i] + (w * low[i] + (1.0 - w) * high[i]);
            }
        });
    }
    // The scales 2^k h are a quarter of a power of two apart in area, so the
    // sum stands for the integral of the heat kernel over time (which is
    // the inverse of the Laplacian) with a step of about 0.25 h^2 4^k: phi
    // is then close to that inverse in the units of the domain.
    const Field& top = potentials[0];
    const double scale = 0.25 * h * h;
    rows(R0, [&](Index j0, Index j1) {
        for (Index j = j0; j <= j1; ++j)
            for (Index i = 0; i < M0; ++i) phi[(i + 2) + (j + 2) * S] = scale * top[i + j * M0];
    });
}

}  // namespace nebrix
