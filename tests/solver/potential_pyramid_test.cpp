// The multi-scale potential against its plain form: every block averaged
// over the cells it has, every fine value interpolated with the clamped
// weights, level by level from the top. The formed potential takes faster
// paths for inner cells and shares rows among threads; both must give the
// plain form's bits on grids of odd and even sizes, where the last block of
// a level holds fewer cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "potential_pyramid.hpp"
#include "thread_policy.hpp"

namespace nebrix {
namespace {

using Field = std::vector<double>;

// The field is a square of N + 2 cells a side, while the potential covers only the block from cell
// 2 to cell N - 1 in each direction, so M0 = N - 2. N must be at least 3, or there is no level to
// start from.
Field plainPotential(Index N, const Field& field, double h, int maxLevels) {
    const Index S = N + 2, M0 = N - 2;
    std::vector<Index> sizes;
    // Sizes halve rounding up: N = 9 gives 7, 4, 2. The break is what ends the loop, since a size
    // of 1 halves to 1 again.
    for (Index M = M0; M > 0; M = (M + 1) / 2) {
        sizes.push_back(M);
        if (M <= 2) break;
    }
    std::size_t levels = sizes.size();
    if (maxLevels > 0) levels = std::min(levels, static_cast<std::size_t>(maxLevels));
    std::vector<Field> a(levels);
    a[0].resize(static_cast<std::size_t>(M0 * M0));
    for (Index j = 0; j < M0; ++j)
        for (Index i = 0; i < M0; ++i) a[0][i + j * M0] = field[(i + 2) + (j + 2) * S];
    for (std::size_t k = 1; k < levels; ++k) {
        const Index Mf = sizes[k - 1], Mc = sizes[k];
        a[k].resize(static_cast<std::size_t>(Mc * Mc));
        for (Index J = 0; J < Mc; ++J)
            for (Index I = 0; I < Mc; ++I) {
                double sum = 0.0;
                int count = 0;
                for (Index t = 0; t < 2; ++t)
                    for (Index q = 0; q < 2; ++q)
                        if (2 * I + q < Mf && 2 * J + t < Mf) {
                            sum += a[k - 1][(2 * I + q) + (2 * J + t) * Mf];
                            ++count;
                        }
                a[k][I + J * Mc] = sum / count;
            }
    }
    // Starts at 4 to the power levels - 1 and is quartered per finer level: 16, 4, 1 for three
    // levels. Powers of two keep this scaling free of rounding.
    double weight = std::ldexp(1.0, 2 * static_cast<int>(levels - 1));
    Field phi = a[levels - 1];
    for (double& x : phi) x *= weight;
    // Runs from levels - 2 down to 0, and not at all for a single level.
    for (std::size_t k = levels - 1; k-- > 0;) {
        weight *= 0.25;
        const Index Mf = sizes[k], Mc = sizes[k + 1];
        // A fine cell lies in the lower or upper half of block i / 2 and takes 0.75 from that
        // block and 0.25 from the neighbour on its side. For i = 5 that is 0.75 of block 2 and
        // 0.25 of block 3. At an edge the clamp makes both the same block.
        auto along = [&](Index i, Index& low, Index& high, double& wLow) {
            const Index I = i / 2;
            low = i % 2 == 0 ? std::max<Index>(0, I - 1) : I;
            high = std::min(i % 2 == 0 ? I : I + 1, Mc - 1);
            wLow = i % 2 == 0 ? 0.25 : 0.75;
        };
        Field rows(static_cast<std::size_t>(Mc * Mf)), finer(static_cast<std::size_t>(Mf * Mf));
        for (Index J = 0; J < Mc; ++J)
            for (Index i = 0; i < Mf; ++i) {
                Index lo, hi;
                double w;
                along(i, lo, hi, w);
                rows[i + J * Mf] = w * phi[lo + J * Mc] + (1.0 - w) * phi[hi + J * Mc];
            }
        for (Index j = 0; j < Mf; ++j) {
            Index lo, hi;
            double w;
            along(j, lo, hi, w);
            for (Index i = 0; i < Mf; ++i)
                finer[i + j * Mf] = weight * a[k][i + j * Mf] + (w * rows[i + lo * Mf] + (1.0 - w) * rows[i + hi * Mf]);
        }
        phi.swap(finer);
    }
    // The same filler as in the test's own output, so a write outside the inner block shows up as
    // a difference.
    Field out(field.size(), -7.0);
    for (Index j = 0; j < M0; ++j)
        for (Index i = 0; i < M0; ++i) out[(i + 2) + (j + 2) * S] = 0.25 * h * h * phi[i + j * M0];
    return out;
}

TEST(PotentialPyramid, FastPathsAndThreadsGiveThePlainFormsBits) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(-1.0, 2.0);
    for (Index N : {4, 5, 6, 7, 9, 33, 64, 131}) {
        const Index S = N + 2;
        Field field(static_cast<std::size_t>(S * S));
        for (double& x : field) x = value(random);
        const double h = 1.0 / static_cast<double>(N);
        for (int maxLevels : {0, 1, 3}) {
            SCOPED_TRACE(testing::Message() << "N = " << N << ", levels " << maxLevels);
            const Field plain = plainPotential(N, field, h, maxLevels);
            for (int threads : {1, 2, 3}) {
                ThreadPolicy policy;
                policy.resize(threads);
                if (threads == 2) policy.setRowSplit(0.31);
                PotentialPyramid pyramid(N, N);
                Field phi(field.size(), -7.0);
                pyramid.form(field, h, phi, maxLevels, threads == 1 ? nullptr : &policy);
                EXPECT_EQ(phi, plain) << threads << " threads";
            }
        }
    }
}

}  // namespace
}  // namespace nebrix
