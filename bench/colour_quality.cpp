// How the smoke's colour follows the pictures on flow-driven runs at N = 128
// (vf 3, vd 0.8, vg 0.05, sigma 2, dt 0.0005, the parameters of
// bench/QUALITY.md's flow-driven table), for scripts/quality's colour scenes:
//
//   nebrix_colour_quality SOURCE TARGET T[,T...] [target|carry]
//
// SOURCE and TARGET are colour pictures, read as the renderer reads them
// with --colors. One table row per arrival T, the run going on to T + 4000:
//
//   step 0        the mean (and largest) CIE76 difference between the
//                 smoke's colour and the source's over the source's cells
//   0.3 T         the CIE76 of the smoke's mean colour (each channel's total
//                 over the mass) to the source's mean colour and to the
//                 target's
//   after         over the cells where the target has at least half its
//                 peak, every 100 steps from T + 100 to T + 4000: the worst
//                 mean CIE76 between the smoke's straight colour and the
//                 target's (the metrics' color_error), and the worst 95th
//                 percentile
//   drift         the largest relative change of a channel's total and of
//                 the mass (carry: the whole run; target: up to 0.3 T, before
//                 the pull towards the target's colours may change them)
//   one colour    carry with a one-colour source: the largest relative
//                 error of the colour of any cell with smoke ("-" otherwise)
//   density       whether the density was the run's without colour, to the
//                 bit, at every step
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "nebrix/io/colour_picture.hpp"
#include "nebrix/solver/smoke_solver.hpp"

namespace {

using nebrix::CellGrid;
using nebrix::ColourImage;
using nebrix::SmokeSolver;
using Rgb = std::array<double, 3>;

constexpr int N = 128;

Rgb lab(Rgb c) {
    const double X = 0.4124564 * c[0] + 0.3575761 * c[1] + 0.1804375 * c[2];
    const double Y = 0.2126729 * c[0] + 0.7151522 * c[1] + 0.0721750 * c[2];
    const double Z = 0.0193339 * c[0] + 0.1191920 * c[1] + 0.9503041 * c[2];
    auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    const double fx = f(X / 0.95047), fy = f(Y), fz = f(Z / 1.08883);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}
double cie76(Rgb a, Rgb b) {
    const Rgb p = lab(a), q = lab(b);
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

Rgb smokeAt(const SmokeSolver& s, std::size_t c) {
    const double d = s.density[c];
    if (!(d > 0.0)) return {0, 0, 0};
    return {s.colorR[c] / d, s.colorG[c] / d, s.colorB[c] / d};
}

std::vector<std::size_t> interior() {
    std::vector<std::size_t> cells;
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= N; ++i) cells.push_back(CellGrid::at(N, i, j));
    return cells;
}

struct Spread {
    double mean = 0.0, p95 = 0.0;
};
// Against the target's colour where the target has at least half its peak.
Spread targetMatch(const SmokeSolver& s, const std::vector<Rgb>& targetCell) {
    double peak = 0.0;
    for (double t : s.target) peak = std::max(peak, t);
    std::vector<double> e;
    for (std::size_t c : interior())
        if (s.target[c] >= 0.5 * peak) e.push_back(cie76(smokeAt(s, c), targetCell[c]));
    Spread out;
    if (e.empty()) return out;
    for (double x : e) out.mean += x;
    out.mean /= static_cast<double>(e.size());
    std::sort(e.begin(), e.end());
    out.p95 = e[std::min(e.size() - 1, static_cast<std::size_t>(0.95 * static_cast<double>(e.size())))];
    return out;
}

// Channel totals and the mass over the interior.
std::array<double, 4> totals(const SmokeSolver& s) {
    std::array<double, 4> t = {0, 0, 0, 0};
    for (std::size_t c : interior()) {
        t[0] += s.colorR[c];
        t[1] += s.colorG[c];
        t[2] += s.colorB[c];
        t[3] += s.density[c];
    }
    return t;
}

// The straight colour of each cell of the picture, in the solver's cell order.
std::vector<Rgb> cellColours(const ColourImage& image) {
    std::vector<Rgb> cells(static_cast<std::size_t>(N + 2) * (N + 2), Rgb{0, 0, 0});
    for (int r = 0; r < N; ++r)
        for (int m = 0; m < N; ++m) {
            const std::size_t k = static_cast<std::size_t>(r) * N + m;
            cells[CellGrid::at(N, m + 1, N - r)] = {image.red[k], image.green[k], image.blue[k]};
        }
    return cells;
}

Rgb meanColour(const std::vector<Rgb>& cells, const std::vector<double>& amount) {
    Rgb mean = {0, 0, 0};
    double mass = 0.0;
    for (std::size_t c : interior()) {
        for (int k = 0; k < 3; ++k) mean[k] += cells[c][k] * amount[c];
        mass += amount[c];
    }
    for (double& m : mean) m /= mass;
    return mean;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: nebrix_colour_quality SOURCE TARGET T[,T...] [target|carry]\n");
        return 2;
    }
    std::vector<long long> arrivals;
    std::stringstream list(argv[3]);
    for (std::string t; std::getline(list, t, ',');) arrivals.push_back(std::stoll(t));
    const bool carry = argc > 4 && std::string(argv[4]) == "carry";
    ColourImage source, target;
    std::string described;
    for (auto [role, path, image] : {std::make_tuple("source", argv[1], &source), std::make_tuple("target", argv[2], &target)})
        if (auto why = nebrix::loadSolverColourImage(role, path, N, *image, described)) {
            std::fprintf(stderr, "%s\n", why->c_str());
            return 2;
        }
    const std::vector<Rgb> sourceCell = cellColours(source), targetCell = cellColours(target);
    // One colour: every source pixel with smoke the same colour (to the
    // rounding of the picture's reading).
    Rgb only = {0, 0, 0};
    double seen = 0.0;
    for (std::size_t k = 0; k < source.coverage.size(); ++k)
        if (source.coverage[k] != 0) {
            only = {only[0] + source.red[k], only[1] + source.green[k], only[2] + source.blue[k]};
            seen += 1.0;
        }
    for (double& c : only) c /= std::max(seen, 1.0);
    bool oneColour = seen > 0.0;
    for (std::size_t k = 0; k < source.coverage.size(); ++k)
        if (source.coverage[k] != 0)
            for (int c = 0; c < 3; ++c)
                oneColour = oneColour && std::abs((c == 0 ? source.red : c == 1 ? source.green : source.blue)[k] - only[c]) <=
                                             1e-12 * (1.0 + only[c]);
    for (long long T : arrivals) {
        nebrix::SolverOptions options;
        options.gathering = nebrix::GatheringMode::Sharp;
        options.limiter = nebrix::kSharpLimiter;
        options.arrive = T;
        SmokeSolver grey(N, 3.0, 0.8, 0.05, 2.0, 0.0005, source.coverage, target.coverage);
        grey.setOptions(options);
        options.colour = carry ? nebrix::ColourMode::Carry : nebrix::ColourMode::Target;
        SmokeSolver s(N, 3.0, 0.8, 0.05, 2.0, 0.0005, source.coverage, target.coverage);
        s.setOptions(options);
        s.setColors(source, target);

        double frame0Mean = 0.0, frame0Max = 0.0;
        int sourceCells = 0;
        for (std::size_t c : interior())
            if (s.density[c] > 0.0) {
                const double e = cie76(smokeAt(s, c), sourceCell[c]);
                frame0Mean += e;
                frame0Max = std::max(frame0Max, e);
                ++sourceCells;
            }
        frame0Mean /= std::max(sourceCells, 1);
        const Rgb sourceMean = meanColour(sourceCell, s.density), targetMean = meanColour(targetCell, s.target);
        const std::array<double, 4> start = totals(s);
        const long long early = 3 * T / 10, end = T + 4000;
        double toSource = 0.0, toTarget = 0.0, worstMean = 0.0, worstP95 = 0.0, channelDrift = 0.0, massDrift = 0.0,
               colourError = 0.0;
        bool sameDensity = true;
        for (long long step = 1; step <= end; ++step) {
            grey.step(false);
            s.step(false);
            sameDensity = sameDensity && grey.density == s.density;
            if (step == early) {
                const std::array<double, 4> t = totals(s);
                const Rgb mean = {t[0] / t[3], t[1] / t[3], t[2] / t[3]};
                toSource = cie76(mean, sourceMean);
                toTarget = cie76(mean, targetMean);
            }
            if (step % 100 == 0 || step == early) {
                if (carry || step <= early) {
                    const std::array<double, 4> t = totals(s);
                    for (int k = 0; k < 3; ++k)
                        channelDrift = std::max(channelDrift, std::abs(t[k] - start[k]) / start[k]);
                    massDrift = std::max(massDrift, std::abs(t[3] - start[3]) / start[3]);
                }
                if (carry && oneColour)
                    for (std::size_t c : interior()) {
                        if (!(s.density[c] > 0.0)) continue;
                        const Rgb got = smokeAt(s, c);
                        const double norm = std::sqrt(only[0] * only[0] + only[1] * only[1] + only[2] * only[2]);
                        const double d = std::sqrt((got[0] - only[0]) * (got[0] - only[0]) +
                                                   (got[1] - only[1]) * (got[1] - only[1]) +
                                                   (got[2] - only[2]) * (got[2] - only[2]));
                        colourError = std::max(colourError, d / norm);
                    }
            }
            if (step >= T + 100 && (step - T) % 100 == 0) {
                const Spread e = targetMatch(s, targetCell);
                worstMean = std::max(worstMean, e.mean);
                worstP95 = std::max(worstP95, e.p95);
            }
        }
        char oneText[32] = "-";
        if (carry && oneColour) std::snprintf(oneText, sizeof oneText, "%.1e", colourError);
        std::printf("| %s | %lld | %.2g (%.2g) | %.1f / %.1f | %.2f | %.2f | %.1e / %.1e | %s | %s |\n",
                    carry ? "carry" : "target", T, frame0Mean, frame0Max, toSource, toTarget, worstMean, worstP95,
                    channelDrift, massDrift, oneText, sameDensity ? "to the bit" : "NO");
        std::fflush(stdout);
    }
    return 0;
}
