// The transport operators, as the stages run them: SmokeSolver::minmod, fluxX
// and fluxY go through the row kernels, and the kernels themselves are run
// over rows, so every case lands in every lane of every vector width and in
// the scalar tail. All of it on every kernel build this processor runs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel_builds.hpp"
#include "solver_fixture.hpp"

namespace nebrix::test {
namespace {

class EveryBuild : public ::testing::TestWithParam<int> {
protected:
    const UseKernelBuild build{GetParam()};
    const RowKernels& kernels = rowKernels();
};

struct MinmodCase {
    double x, y, z, expected;
};
const MinmodCase kMinmodCases[] = {{1, 2, 3, 1},  {-1, -2, -3, -1}, {3, 1, 2, 1},      {2, 2, 5, 2},
                                   {1, -2, 3, 0}, {0, 1, 2, 0},     {-0.0, -1, -2, 0}, {-3, -1, -2, -1},
                                   {5, 5, 5, 5},  {-2, 0, -1, 0}};

using Minmod = EveryBuild;

TEST_P(Minmod, Table) {
    for (const auto& c : kMinmodCases) {
        EXPECT_EQ(SmokeSolver::minmod(c.x, c.y, c.z), c.expected) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(SmokeSolver::minmod(c.z, c.x, c.y), c.expected);
    }
    EXPECT_FALSE(std::signbit(SmokeSolver::minmod(-1, 2, -3)));  // +0, not -0
}

// The table laid along a row, each case and its rotation, started at every
// case and cut at every length.
TEST_P(Minmod, EveryLaneOfARow) {
    std::vector<MinmodCase> table;
    for (const auto& c : kMinmodCases) {
        table.push_back(c);
        table.push_back({c.z, c.x, c.y, c.expected});
    }
    table.push_back({-1, 2, -3, 0});
    const std::size_t n = table.size();
    for (std::size_t start = 0; start < n; ++start)
        for (std::size_t length = 1; length <= n; ++length) {
            std::vector<double> x, y, z, out(length, 99.0);
            for (std::size_t k = 0; k < length; ++k) {
                const MinmodCase& c = table[(start + k) % n];
                x.push_back(c.x);
                y.push_back(c.y);
                z.push_back(c.z);
            }
            kernels.minmod(out.data(), x.data(), y.data(), z.data(), 0, static_cast<Index>(length) - 1);
            for (std::size_t k = 0; k < length; ++k) {
                const MinmodCase& c = table[(start + k) % n];
                EXPECT_EQ(out[k], c.expected) << "lane " << k << " of " << length << ": " << c.x << " " << c.y
                                              << " " << c.z;
                if (c.expected == 0.0) {
                    EXPECT_FALSE(std::signbit(out[k])) << "lane " << k << " of " << length;
                }
            }
            if (HasFailure()) return;
        }
}

// A solver with N = 10 (h = 0.1) and dt = 0.05; the operators only read N, h and dt.
struct FluxCase {
    double values[5];  // elements i-2 .. i+2
    double a, b;       // velocities of the lower and the higher face
    double firstOrder, limited;
};
const FluxCase kFluxCases[] = {
    {{0, 1, 3, 6, 10}, 0, 0, 0, 1},
    {{0, 1, 3, 6, 10}, 1, 1, 2, 2.5},
    {{0, 1, 3, 6, 10}, -1, -1, -3, -2.5},
    {{0, 1, 5, 2, 0}, 1, 1, 4, 4},      // local extremum: no correction
    {{2, 2, 2, 2, 2}, 1, 3, 4, 4},      // constant row
    {{1, 3, 5, 7, 9}, 0.5, 0.5, 1, 1},  // linear row: corrections cancel
    {{0, 1, 3, 6, 10}, 2, 2, 4, 4},     // |b| dt / h = 1: corrections vanish
    {{0, 1, 3, 6, 10}, 4, 4, 8, 7},     // beyond 1: corrections change sign
    // The limiter picks the smallest slope: here one unit on both faces,
    // while the largest would differ between them.
    {{0, 1, 3, 4, 8}, 1, 1, 2, 2},
    {{8, 4, 3, 1, 0}, -1, -1, 2, 2},
};
constexpr int kFluxCaseCount = sizeof kFluxCases / sizeof kFluxCases[0];

class FluxTest : public EveryBuild {
protected:
    SmokeSolver s{10, 1, 1, 0, 1.0, 0.05, blank(10), blank(10)};
    static constexpr int i = 5, j = 4;
    const double invH = 1.0 / s.h;

    // Puts values at elements i-2..i+2 of row j (fluxX) or column i (fluxY).
    std::vector<double> rowField(const double (&values)[5], int stride, int rows) {
        std::vector<double> f(static_cast<std::size_t>(stride) * rows, 0.0);
        for (int k = 0; k < 5; ++k) f[(i - 2 + k) + j * stride] = values[k];
        return f;
    }
    std::vector<double> columnField(const double (&values)[5], int rows) {
        std::vector<double> f(static_cast<std::size_t>(12) * rows, 0.0);
        for (int k = 0; k < 5; ++k) f[i + (j - 2 + k) * 12] = values[k];
        return f;
    }
};

TEST_P(FluxTest, ExamplesAlongRowsAndColumns) {
    for (const auto& c : kFluxCases) {
        const auto cells = rowField(c.values, 12, 12);
        const auto faces = rowField(c.values, 13, 12);
        const auto column = columnField(c.values, 13);
        for (bool firstOrder : {true, false}) {
            const double expected = firstOrder ? c.firstOrder : c.limited;
            EXPECT_DOUBLE_EQ(s.fluxX(cells, c.a, c.b, i, j, true, firstOrder), expected);
            EXPECT_DOUBLE_EQ(s.fluxX(faces, c.a, c.b, i, j, false, firstOrder), expected);
            EXPECT_DOUBLE_EQ(s.fluxY(column, c.a, c.b, i, j, firstOrder), expected);
        }
    }
}

TEST_P(FluxTest, FirstOrderReadsOnlyTheUpwindNeighbour) {
    // Values two elements away would change a limited result; first order ignores them.
    const auto f = rowField({1e9, 1, 3, 6, -1e9}, 12, 12);
    EXPECT_EQ(s.fluxX(f, 1, 1, i, j, true, true), 3.0 - 1.0);
    EXPECT_EQ(s.fluxX(f, -1, -1, i, j, true, true), -6.0 + 3.0);
    EXPECT_EQ(s.fluxX(f, -1, 1, i, j, true, true), 3.0 + 3.0);
}

// The cases packed along a row, five elements each, so that a case's two
// faces read only its own elements; the windows start five apart and so fall
// on every lane, and the row is cut after every number of them.
TEST_P(FluxTest, AlongARowEveryLaneGivesTheExamples) {
    for (int start = 0; start < kFluxCaseCount; ++start)
        for (int windows = 1; windows <= 10; ++windows)
            for (bool firstOrder : {true, false}) {
                const int faces = 5 * windows;
                // Two values either side of the row for the outermost faces.
                std::vector<double> field(static_cast<std::size_t>(faces + 4), 0.0), velocity(faces, 0.0),
                    flux(faces, 99.0);
                double* f = field.data() + 2;
                for (int w = 0; w < windows; ++w) {
                    const FluxCase& c = kFluxCases[(start + w) % kFluxCaseCount];
                    for (int k = 0; k < 5; ++k) f[5 * w + k] = c.values[k];
                    velocity[5 * w + 1] = c.a;  // between elements i-1 and i
                    velocity[5 * w + 2] = c.b;  // between elements i and i+1
                }
                kernels.fluxesAlong(flux.data(), f, velocity.data(), 0, faces - 1, firstOrder, invH, s.dt);
                for (int w = 0; w < windows; ++w) {
                    const FluxCase& c = kFluxCases[(start + w) % kFluxCaseCount];
                    EXPECT_DOUBLE_EQ(flux[5 * w + 2] - flux[5 * w + 1], firstOrder ? c.firstOrder : c.limited)
                        << "case " << (start + w) % kFluxCaseCount << " in window " << w << " of " << windows
                        << (firstOrder ? ", first order" : ", limited");
                }
                if (HasFailure()) return;
            }
}

// Across rows each column is a case of its own: five rows hold elements
// i-2 .. i+2 of every column, rotated through the cases and cut at every width.
TEST_P(FluxTest, AcrossRowsEveryLaneGivesTheExamples) {
    for (int start = 0; start < kFluxCaseCount; ++start)
        for (int width = 1; width <= 19; ++width)
            for (bool firstOrder : {true, false}) {
                std::vector<std::vector<double>> rows(5, std::vector<double>(width));
                std::vector<double> a(width), b(width), lower(width, 99.0), upper(width, 99.0);
                for (int col = 0; col < width; ++col) {
                    const FluxCase& c = kFluxCases[(start + col) % kFluxCaseCount];
                    for (int k = 0; k < 5; ++k) rows[k][col] = c.values[k];
                    a[col] = c.a;
                    b[col] = c.b;
                }
                const double* lowerRows[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
                const double* upperRows[4] = {rows[1].data(), rows[2].data(), rows[3].data(), rows[4].data()};
                kernels.fluxesAcross(lower.data(), lowerRows, a.data(), 0, width - 1, firstOrder, invH, s.dt);
                kernels.fluxesAcross(upper.data(), upperRows, b.data(), 0, width - 1, firstOrder, invH, s.dt);
                for (int col = 0; col < width; ++col) {
                    const FluxCase& c = kFluxCases[(start + col) % kFluxCaseCount];
                    EXPECT_DOUBLE_EQ(upper[col] - lower[col], firstOrder ? c.firstOrder : c.limited)
                        << "case " << (start + col) % kFluxCaseCount << " in column " << col << " of " << width
                        << (firstOrder ? ", first order" : ", limited");
                }
                if (HasFailure()) return;
            }
}

std::string buildName(const ::testing::TestParamInfo<int>& info) { return kernelBuildName(info.param); }

INSTANTIATE_TEST_SUITE_P(Kernels, Minmod, ::testing::Range(0, rowKernelBuilds()), buildName);
INSTANTIATE_TEST_SUITE_P(Kernels, FluxTest, ::testing::Range(0, rowKernelBuilds()), buildName);

}  // namespace
}  // namespace nebrix::test
