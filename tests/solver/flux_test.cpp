#include <gtest/gtest.h>

#include "solver_fixture.hpp"

namespace nebrix::test {
namespace {

TEST(Minmod, Table) {
    struct Case {
        double x, y, z, expected;
    } cases[] = {{1, 2, 3, 1},   {-1, -2, -3, -1}, {3, 1, 2, 1},  {2, 2, 5, 2},
                 {1, -2, 3, 0},  {0, 1, 2, 0},     {-0.0, -1, -2, 0}, {-3, -1, -2, -1},
                 {5, 5, 5, 5},   {-2, 0, -1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(SmokeSolver::minmod(c.x, c.y, c.z), c.expected) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(SmokeSolver::minmod(c.z, c.x, c.y), c.expected);
    }
    EXPECT_FALSE(std::signbit(SmokeSolver::minmod(-1, 2, -3)));  // +0, not -0
}

// A solver with N = 10 (h = 0.1) and dt = 0.05; the operators only read N, h and dt.
struct FluxTest : ::testing::Test {
    SmokeSolver s{10, 1, 1, 0, 1.0, 0.05, blank(10), blank(10)};
    static constexpr int i = 5, j = 4;

    // Puts values at elements i-2..i+2 of row j (fluxX) or column i (fluxY).
    std::vector<double> rowField(std::initializer_list<double> values, int stride, int rows) {
        std::vector<double> f(static_cast<std::size_t>(stride) * rows, 0.0);
        int offset = -2;
        for (double x : values) f[(i + offset++) + j * stride] = x;
        return f;
    }
    std::vector<double> columnField(std::initializer_list<double> values, int rows) {
        std::vector<double> f(static_cast<std::size_t>(12) * rows, 0.0);
        int offset = -2;
        for (double x : values) f[i + (j + offset++) * 12] = x;
        return f;
    }
};

TEST_F(FluxTest, ExamplesAlongRowsAndColumns) {
    struct Case {
        std::initializer_list<double> values;
        double a, b, firstOrder, limited;
    } cases[] = {
        {{0, 1, 3, 6, 10}, 0, 0, 0, 1},
        {{0, 1, 3, 6, 10}, 1, 1, 2, 2.5},
        {{0, 1, 3, 6, 10}, -1, -1, -3, -2.5},
        {{0, 1, 5, 2, 0}, 1, 1, 4, 4},      // local extremum: no correction
        {{2, 2, 2, 2, 2}, 1, 3, 4, 4},      // constant row
        {{1, 3, 5, 7, 9}, 0.5, 0.5, 1, 1},  // linear row: corrections cancel
        {{0, 1, 3, 6, 10}, 2, 2, 4, 4},     // |b| dt / h = 1: corrections vanish
        {{0, 1, 3, 6, 10}, 4, 4, 8, 7},     // beyond 1: corrections change sign
    };
    for (const auto& c : cases) {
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

TEST_F(FluxTest, FirstOrderReadsOnlyTheUpwindNeighbour) {
    // Values two elements away would change a limited result; first order ignores them.
    const auto f = rowField({1e9, 1, 3, 6, -1e9}, 12, 12);
    EXPECT_EQ(s.fluxX(f, 1, 1, i, j, true, true), 3.0 - 1.0);
    EXPECT_EQ(s.fluxX(f, -1, -1, i, j, true, true), -6.0 + 3.0);
    EXPECT_EQ(s.fluxX(f, -1, 1, i, j, true, true), 3.0 + 3.0);
}

}  // namespace
}  // namespace nebrix::test
