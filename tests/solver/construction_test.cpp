/*
 * Builds solvers from small images and inspects their public fields to pin down what the
 * constructor leaves behind: the blur kernel, the imported and mass-equalised density and target,
 * the array sizes and the exceptions for bad arguments. Pixels are divided by 256 and flipped so
 * that the first file row lands at j = N, then the lighter image is scaled up to the heavier one's
 * mass. Most expectations are exact, with inputs chosen so that the arithmetic has no rounding. A
 * few tests also step the solver, to show that odd but accepted inputs stay harmless later.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "solver_fixture.hpp"
#include "nebrix/core/limits.hpp"

namespace nebrix::test {
namespace {

// The expected counts follow 2 * floor(3 * sigma) + 1: sigma 1.5 gives floor(4.5) = 4 and so 9
// taps. The pair 0.3333 and 0.34 straddles the point where 3 * sigma reaches 1 and the kernel
// grows from one tap to three.
TEST(Construction, KernelTapCountsAndWeights) {
    struct Case {
        double sigma;
        std::size_t taps;
    } cases[] = {{1.0, 7}, {1.5, 9}, {0.5, 3}, {0.3, 1}, {0.0, 1}, {0.3333, 1}, {0.34, 3}, {2.0, 13}, {4.5, 27}};
    for (const auto& c : cases) {
        SmokeSolver s(4, 1, 1, 0, c.sigma, 0.001, blank(4), blank(4));
        EXPECT_EQ(s.kernel.size(), c.taps) << "sigma " << c.sigma;
        for (double w : s.kernel) EXPECT_TRUE(std::isfinite(w)) << "sigma " << c.sigma;
    }

    SmokeSolver s(4, 1, 1, 0, 1.0, 0.001, blank(4), blank(4));
    const double expected[] = {0.000070, 0.010332, 0.207532, 0.564131, 0.207532, 0.010332, 0.000070};
    for (int t = 0; t < 7; ++t) EXPECT_NEAR(s.kernel[t], expected[t], 5e-7) << "tap " << t;
    // Symmetric to the bit and normalised by one reciprocal of the raw sum.
    for (int t = 0; t < 3; ++t) EXPECT_EQ(s.kernel[t], s.kernel[6 - t]);
    // The sum runs from tap 0 upwards because the centre weight is compared bit for bit below, and
    // another order of addition could round differently. The exponent is the squared distance with
    // no factor of two under it: 1 + 2 * (e^-1 + e^-4 + e^-9) = 1.772637.
    double raw = 0.0;
    for (int t = 0; t < 7; ++t) raw += std::exp(-((t - 3.0) * (t - 3.0) / 1.0));
    EXPECT_NEAR(raw, 1.7726370, 1e-7);
    EXPECT_EQ(s.kernel[3], 1.0 * (1.0 / raw));
}

TEST(Construction, SingleTapIsOneForEverySmallSigma) {
    // At sigma 0 the centre exponent would be 0 / 0, and 1e-300 squared underflows to the same
    // zero, so a weight computed plainly would be NaN and spread into the blurred target.
    for (double sigma : {0.0, 1e-300, 0.1, 0.3333}) {
        SmokeSolver s(3, 1, 1, 0, sigma, 0.001, blobImage(3), barImage(3));
        ASSERT_EQ(s.kernel.size(), 1u);
        EXPECT_EQ(s.kernel[0], 1.0) << sigma;
        for (double b : s.blurredTarget) EXPECT_TRUE(std::isfinite(b)) << sigma;
    }
}

TEST(Construction, BytePlacementTopRowFirst) {
    const int N = 4;
    // Both images weigh exactly 1.0 so equalisation multiplies by 1/1 * 1.
    RawImage source = blank(N);
    // Byte k goes to i = k % N + 1, j = N - k / N. The last byte, k = 15, therefore lands at (4,
    // 1), the bottom right. The source bytes add up to 128 + 64 + 64 = 256, which is mass 1.0.
    source[0] = 128;          // file row 0, column 0
    source[N] = 64;           // file row 1, column 0
    source[N * N - 1] = 64;   // last byte
    RawImage target = blank(N);
    target[1] = 255;
    target[2] = 1;
    SmokeSolver s(N, 1, 1, 0, 1.0, 0.001, source, target);
    EXPECT_EQ(cell(s.density, N, 1, N), 0.5);
    EXPECT_EQ(cell(s.density, N, 1, N - 1), 0.25);
    EXPECT_EQ(cell(s.density, N, N, 1), 0.25);
    EXPECT_EQ(cell(s.target, N, 2, N), 0.99609375);
    EXPECT_EQ(cell(s.target, N, 3, N), 1.0 / 256.0);
    double sum = 0.0;
    for (double d : s.density) sum += d;
    EXPECT_EQ(sum, 1.0);
}

TEST(Construction, MassEqualisationScalesTheLighterImage) {
    const int N = 4;
    // Source mass 10 and target mass 40, in imported units (bytes / 256).
    RawImage light = blank(N), heavy = blank(N);
    for (int k = 0; k < 10; ++k) light[k] = 256.0;  // above a byte, only to make the mass round
    // Ten pixels of 256 / 256 make mass 10, and sixteen of 640 / 256 = 2.5 make mass 40. The
    // lighter image is thus multiplied by 4, whichever of the two roles it plays, and the heavier
    // keeps its 2.5.
    for (int k = 0; k < 16; ++k) heavy[k] = 640.0;
    {
        SmokeSolver s(N, 1, 1, 0, 1.0, 0.001, light, heavy);
        EXPECT_EQ(cell(s.density, N, 1, N), 4.0);
        EXPECT_EQ(cell(s.target, N, 1, N), 2.5);
    }
    {
        SmokeSolver s(N, 1, 1, 0, 1.0, 0.001, heavy, light);
        EXPECT_EQ(cell(s.density, N, 1, N), 2.5);
        EXPECT_EQ(cell(s.target, N, 1, N), 4.0);
    }
    // Equal masses: the target stays as imported, the density is rescaled by
    // 1/D * T (here exact).
    SmokeSolver s(N, 1, 1, 0, 1.0, 0.001, heavy, heavy);
    EXPECT_EQ(cell(s.target, N, 1, N), 2.5);
    EXPECT_DOUBLE_EQ(cell(s.density, N, 1, N), 2.5);
}

TEST(Construction, ZeroMassSkipsTheRescaling) {
    const int N = 5;
    struct Case {
        const char* name;
        RawImage source, target;
    } cases[] = {{"empty source", blank(N), blobImage(N)},
                 {"empty target", blobImage(N), blank(N)},
                 {"both empty", blank(N), blank(N)}};
    // With one mass at zero the ratio would either divide by zero or wipe out the other image, so
    // both must stay at plain bytes / 256.
    for (auto& c : cases) {
        SmokeSolver s(N, 1, 1, 0.1, 1.0, 0.001, c.source, c.target);
        for (int k = 0; k < N * N; ++k) {
            // Inverts the import order: with N = 5, k = 7 is file row 1, column 2, hence cell (3,
            // 4).
            const int i = k % N + 1, j = N - k / N;
            EXPECT_EQ(cell(s.density, N, i, j), c.source[k] / 256.0) << c.name;
            EXPECT_EQ(cell(s.target, N, i, j), c.target[k] / 256.0) << c.name;
        }
        for (int n = 0; n < 5; ++n) s.step(false);
        for (double d : s.density) EXPECT_TRUE(std::isfinite(d)) << c.name;
    }
}

TEST(Construction, StateRightAfterConstruction) {
    const int N = 6;
    SmokeSolver s(N, 2, 1, 0.5, 1.5, 0.01, blobImage(N), barImage(N));
    EXPECT_EQ(s.h, 1.0 / 6);
    // Face arrays hold (N + 2) * (N + 3) values, one more along one axis than the (N + 2) * (N +
    // 2) cells, which include a border one cell wide.
    EXPECT_EQ(s.u.size(), 8u * 9u);
    EXPECT_EQ(s.v.size(), 8u * 9u);
    EXPECT_EQ(s.faceScratch.size(), 8u * 9u);
    EXPECT_EQ(s.density.size(), 64u);
    for (int i = 0; i <= N + 1; ++i)
        for (int j = 0; j <= N + 1; ++j)
            if (i == 0 || j == 0 || i == N + 1 || j == N + 1) {
                EXPECT_EQ(cell(s.density, N, i, j), 0.0);
                EXPECT_EQ(cell(s.target, N, i, j), 0.0);
            }
    // The blurred target is already filled at this point, while the blurred density is still zero.
    for (double b : s.blurredDensity) EXPECT_EQ(b, 0.0);
    for (double b : s.blurredTarget) EXPECT_GE(b, 0.5);
    for (const auto* a : {&s.u, &s.v, &s.pressure, &s.divergence, &s.cellU, &s.cellV})
        for (double x : *a) EXPECT_EQ(x, 0.0);
}

TEST(Construction, ImagesLongerThanNTimesNUseOnlyTheFirstBytes) {
    const int N = 7;
    RawImage source = blobImage(N), target = barImage(N);
    RawImage longSource = source, longTarget = target;
    // Had these extra values been read, they would have changed the image masses and with them the
    // scaling, so ten steps would end in different densities.
    for (int k = 0; k < 100; ++k) {
        longSource.push_back(255);
        longTarget.push_back(k);
    }
    SmokeSolver a(N, 3, 0.7, 0.2, 1.2, 0.002, source, target);
    SmokeSolver b(N, 3, 0.7, 0.2, 1.2, 0.002, longSource, longTarget);
    for (int n = 0; n < 10; ++n) {
        a.step(false);
        b.step(false);
    }
    EXPECT_EQ(fingerprint(a.density), fingerprint(b.density));
}

TEST(Construction, RefusesBadSizesBeforeAllocating) {
    // Empty images serve all the cases: with N = 0 they are long enough, leaving sigma as the only
    // reason to refuse, and with a bad N the message must be about N and not about the image
    // length.
    const RawImage none;
    struct Case {
        std::int32_t N;
        double sigma;
        const char* fragment;
    } cases[] = {
        {-1, 1.0, "negative"},
        {kMaxN + 1, 1.0, "too large"},
        {100000, 1.0, "too large"},
        {std::numeric_limits<std::int32_t>::max(), 1.0, "too large"},
        {0, -0.5, "negative"},
        {0, std::numeric_limits<double>::quiet_NaN(), "number"},
        {0, std::numeric_limits<double>::infinity(), "too large"},
        {0, 1e12, "too large"},
    };
    for (const auto& c : cases) {
        // Only std::invalid_argument is caught, so a std::bad_alloc from an attempt to allocate
        // first would escape and fail the test.
        try {
            SmokeSolver s(c.N, 1, 1, 0, c.sigma, 0.001, none, none);
            ADD_FAILURE() << "accepted N " << c.N << " sigma " << c.sigma;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
}

TEST(Construction, ShortImageIsRefusedWithItsSize) {
    // One value short of the 4 * 4 = 16 needed, the nearest length that must be refused.
    RawImage shortImage(15, 1.0);
    try {
        SmokeSolver s(4, 1, 1, 0, 1.0, 0.001, shortImage, blank(4));
        ADD_FAILURE() << "short source accepted";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("source"), std::string::npos) << what;
        EXPECT_NE(what.find("15"), std::string::npos) << what;
        EXPECT_NE(what.find("16"), std::string::npos) << what;
    }
    EXPECT_THROW(SmokeSolver(4, 1, 1, 0, 1.0, 0.001, blank(4), shortImage), std::invalid_argument);
    // A grid of size 0 needs 0 values, so empty images are long enough.
    EXPECT_NO_THROW(SmokeSolver(0, 1, 1, 0, 1.0, 0.001, RawImage{}, RawImage{}));
}

TEST(Construction, TinyGridsStepSafely) {
    for (int N = 0; N <= 3; ++N) {
        SmokeSolver s(N, 2, 0.5, 0.3, 1.5, 0.01, blobImage(N), barImage(N));
        EXPECT_EQ(s.density.size(), static_cast<std::size_t>((N + 2) * (N + 2)));
        const auto before = s.copyDensity();
        for (int n = 0; n < 3; ++n) s.step(n % 2 == 0);
        // Up to N = 2 each interior cell lies next to the border, and stepping must leave the
        // density bit for bit as it was. N = 3 is the first size with a cell, (2, 2), away from
        // it.
        if (N <= 2) {
            EXPECT_EQ(s.density, before) << "N " << N;
        }
    }
    SmokeSolver zero(0, 1, 1, 1, 1, 0.1, RawImage{}, RawImage{});
    // h is 1.0 / N, so N = 0 gives infinity rather than an error. The border alone remains: 2 * 2
    // cells and 2 * 3 faces.
    EXPECT_TRUE(std::isinf(zero.h));
    EXPECT_EQ(zero.density.size(), 4u);
    EXPECT_EQ(zero.u.size(), 6u);
}

TEST(Construction, CopyDensityIsIndependent) {
    SmokeSolver s(4, 1, 1, 0, 1.0, 0.001, blobImage(4), barImage(4));
    auto copy = s.copyDensity();
    // The copy includes the border, (4 + 2) * (4 + 2) = 36 values, and changing one of them must
    // not reach the solver's own field.
    ASSERT_EQ(copy.size(), 36u);
    EXPECT_EQ(copy, s.density);
    copy[7] += 1.0;
    EXPECT_NE(copy, s.density);
}

}  // namespace
}  // namespace nebrix::test
