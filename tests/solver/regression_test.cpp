/*
 * Runs the whole solver from a blob towards a bar for a set number of steps and compares a
 * fingerprint of the final density with a stored one. Each table row becomes its own test, so a
 * failure names the parameters that changed.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cctype>
#include <cmath>
#include <string>

#include "solver_fixture.hpp"

namespace nebrix::test {
namespace {

// Whole runs on small grids, pinned by a fingerprint of the final density.
// The fingerprints were cross-checked against an independently written solver.
struct RunCase {
    const char* name;
    int N;
    double vf, vd, vg, sigma, dt;
    int steps;
    bool firstOrder;
    std::uint64_t densityPrint;  // fingerprint() of the final density
};

// Values are matched to fields by position. The first two rows differ only in the order of the
// scheme, so together they cover both paths.
const RunCase kRuns[] = {
    {"blob to bar", 16, 3.0, 0.8, 0.0, 1.5, 0.001, 60, false, 0xb27f3560332a1619},
    {"blob to bar, first order", 16, 3.0, 0.8, 0.0, 1.5, 0.001, 60, true, 0x806603f0e2c96565},
    {"gathering on", 12, 2.0, 0.5, 0.01, 1.0, 0.002, 8, false, 0xe41962f81b9c14c4},
    {"wide blur, odd N", 9, 5.0, 1.0, 0.0, 6.0, 0.004, 40, false, 0xb80d11177a30fa26},
    {"single tap, strong damping", 10, 4.0, 200.0, 0.0, 0.2, 0.005, 30, false, 0xf35b83c1a1be940b},
    {"N = 3", 3, 2.0, 0.5, 0.1, 1.5, 0.01, 20, false, 0x8b8ac1fe211a8e19},
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class WholeRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(WholeRun, MatchesPinnedFingerprint) {
    const RunCase& c = GetParam();
    SmokeSolver s(c.N, c.vf, c.vd, c.vg, c.sigma, c.dt, blobImage(c.N), barImage(c.N));
    for (int n = 0; n < c.steps; ++n) s.step(c.firstOrder);
    // Stops at the first value that is not finite, before any fingerprint is compared.
    for (double d : s.density) ASSERT_TRUE(std::isfinite(d));
    const std::uint64_t print = fingerprint(s.density);
    EXPECT_EQ(print, c.densityPrint) << c.name << ": 0x" << std::hex << print;
}

// Test names must be unique and hold no spaces or punctuation: "N = 3" becomes "N___3".
INSTANTIATE_TEST_SUITE_P(Solver, WholeRun, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
}  // namespace nebrix::test
