// How close the smoke's colour comes to the target's in the colour mode
// `target`, on flow-driven runs at N = 128 (vf 3, vd 0.8, vg 0.05, sigma 2,
// dt 0.0005, the parameters of bench/QUALITY.md's flow-driven table):
//
//   nebrix_colour_quality [examples/images] [T,T,...]
//
// For each scene and arrival T, over the cells where the target has at least
// half its peak: the CIE76 difference between the smoke's straight colour and
// the target's, its mean and 95th percentile every 100 steps from T + 100 to
// T + 4000 (the worst of each is shown); at 0.3 T the difference of the
// smoke's mean colour (each channel's total over the mass) to the source's
// mean colour and to the target's; at step 0 the largest difference to the
// source's colour; the milliseconds per step with the colour and without;
// and whether the density was that of the run without colour to the bit.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "nebrix/solver/smoke_solver.hpp"

namespace {

using nebrix::CellGrid;
using nebrix::ColourImage;
using nebrix::RawImage;
using nebrix::SmokeSolver;
using Rgb = std::array<double, 3>;

constexpr int N = 128;

RawImage readRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < static_cast<std::size_t>(N) * N) {
        std::fprintf(stderr, "%s: fewer than %d bytes\n", path.c_str(), N * N);
        std::exit(1);
    }
    RawImage image(static_cast<std::size_t>(N) * N);
    for (std::size_t k = 0; k < image.size(); ++k) image[k] = static_cast<unsigned char>(bytes[k]);
    return image;
}

// Straight colour per pixel, x and y from 0 to 1 (y down the picture).
ColourImage paint(const std::function<Rgb(double, double)>& colour) {
    ColourImage c;
    const std::size_t cells = static_cast<std::size_t>(N) * N;
    c.red.resize(cells);
    c.green.resize(cells);
    c.blue.resize(cells);
    for (int r = 0; r < N; ++r)
        for (int m = 0; m < N; ++m) {
            const Rgb v = colour((m + 0.5) / N, (r + 0.5) / N);
            const std::size_t k = static_cast<std::size_t>(r) * N + m;
            c.red[k] = v[0];
            c.green[k] = v[1];
            c.blue[k] = v[2];
        }
    return c;
}

Rgb mix(Rgb a, Rgb b, double w) { return {a[0] + (b[0] - a[0]) * w, a[1] + (b[1] - a[1]) * w, a[2] + (b[2] - a[2]) * w}; }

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
    return {s.colorR[c] / d, s.colorG[c] / d, s.colorB[c] / d};
}
Rgb straightAt(const std::vector<double>& r, const std::vector<double>& g, const std::vector<double>& b,
               const std::vector<double>& amount, std::size_t c) {
    return {r[c] / amount[c], g[c] / amount[c], b[c] / amount[c]};
}

struct Spread {
    double mean = 0.0, p95 = 0.0;
};
// Against the target's colour where the target has at least half its peak.
Spread targetMatch(const SmokeSolver& s) {
    double peak = 0.0;
    for (double t : s.target) peak = std::max(peak, t);
    std::vector<double> e;
    for (std::size_t c = 0; c < s.target.size(); ++c) {
        if (s.target[c] < 0.5 * peak) continue;
        const Rgb smoke = s.density[c] > 0.0 ? smokeAt(s, c) : Rgb{0, 0, 0};
        e.push_back(cie76(smoke, straightAt(s.targetColorR, s.targetColorG, s.targetColorB, s.target, c)));
    }
    Spread out;
    if (e.empty()) return out;
    for (double x : e) out.mean += x;
    out.mean /= static_cast<double>(e.size());
    std::sort(e.begin(), e.end());
    out.p95 = e[std::min(e.size() - 1, static_cast<std::size_t>(0.95 * static_cast<double>(e.size())))];
    return out;
}

struct Scene {
    const char* name;
    const char* source;
    const char* target;
    std::function<Rgb(double, double)> sourceColour, targetColour;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string images = argc > 1 ? argv[1] : "examples/images";
    std::vector<long long> arrivals = {300, 1000, 2000};
    if (argc > 2) {
        arrivals.clear();
        std::stringstream list(argv[2]);
        for (std::string t; std::getline(list, t, ',');) arrivals.push_back(std::stoll(t));
    }
    const Rgb red = {0.8, 0.05, 0.03}, blue = {0.03, 0.1, 0.8}, yellow = {0.9, 0.75, 0.05}, green = {0.05, 0.6, 0.1},
              cyan = {0.05, 0.6, 0.7}, magenta = {0.7, 0.05, 0.6}, orange = {0.9, 0.3, 0.02};
    const Scene scenes[] = {
        {"ring-to-star", "ring-128.raw", "star-128.raw", [=](double x, double) { return mix(red, blue, x); },
         [=](double, double y) { return y < 0.5 ? yellow : green; }},
        {"corner-disc-to-far-letter", "corner-disc-128.raw", "far-letter-128.raw",
         [=](double, double) { return orange; }, [=](double x, double) { return mix(cyan, magenta, x); }},
        {"blob-to-two-blobs", "blob-128.raw", "two-blobs-128.raw", [=](double, double y) { return mix(red, yellow, y); },
         [=](double x, double) { return x < 0.5 ? green : blue; }},
    };
    std::printf("| scene | T | step 0 (max) | 0.3 T: to source / to target | mean after (worst) | p95 after (worst) | ms/step grey | ms/step colour | density as grey |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const Scene& scene : scenes)
        for (long long T : arrivals) {
            const RawImage source = readRaw(images + "/" + scene.source), target = readRaw(images + "/" + scene.target);
            nebrix::SolverOptions options;
            options.gathering = nebrix::GatheringMode::Sharp;
            options.limiter = nebrix::kSharpLimiter;
            options.arrive = T;
            SmokeSolver grey(N, 3.0, 0.8, 0.05, 2.0, 0.0005, source, target);
            grey.setOptions(options);
            options.colour = nebrix::ColourMode::Target;
            SmokeSolver s(N, 3.0, 0.8, 0.05, 2.0, 0.0005, source, target);
            s.setOptions(options);
            const ColourImage sourceColours = paint(scene.sourceColour);
            s.setColors(sourceColours, paint(scene.targetColour));
            // The source's straight colour per cell, for step 0 and 0.3 T.
            std::vector<Rgb> sourceCell(s.density.size(), Rgb{0, 0, 0});
            for (int r = 0; r < N; ++r)
                for (int m = 0; m < N; ++m) {
                    const std::size_t k = static_cast<std::size_t>(r) * N + m;
                    sourceCell[CellGrid::at(N, m + 1, N - r)] = {sourceColours.red[k], sourceColours.green[k],
                                                                 sourceColours.blue[k]};
                }
            double frame0 = 0.0;
            for (std::size_t c = 0; c < s.density.size(); ++c)
                if (s.density[c] > 0.0) frame0 = std::max(frame0, cie76(smokeAt(s, c), sourceCell[c]));
            const long long early = 3 * T / 10, end = T + 4000;
            double toSource = 0.0, toTarget = 0.0, worstMean = 0.0, worstP95 = 0.0;
            double greySeconds = 0.0, colourSeconds = 0.0;
            Rgb sourceMean = {0, 0, 0}, targetMean = {0, 0, 0};
            {
                double mass = 0.0, tmass = 0.0;
                for (std::size_t c = 0; c < s.density.size(); ++c) {
                    for (int k = 0; k < 3; ++k) sourceMean[k] += sourceCell[c][k] * s.density[c];
                    mass += s.density[c];
                    tmass += s.target[c];
                }
                const double* tc[3] = {s.targetColorR.data(), s.targetColorG.data(), s.targetColorB.data()};
                for (std::size_t c = 0; c < s.density.size(); ++c)
                    for (int k = 0; k < 3; ++k) targetMean[k] += tc[k][c];
                for (int k = 0; k < 3; ++k) {
                    sourceMean[k] /= mass;
                    targetMean[k] /= tmass;
                }
            }
            using Clock = std::chrono::steady_clock;
            for (long long step = 1; step <= end; ++step) {
                auto t0 = Clock::now();
                grey.step(false);
                auto t1 = Clock::now();
                s.step(false);
                auto t2 = Clock::now();
                greySeconds += std::chrono::duration<double>(t1 - t0).count();
                colourSeconds += std::chrono::duration<double>(t2 - t1).count();
                if (step == early) {
                    // The smoke's mean colour (each channel's total over the mass).
                    Rgb mean = {0, 0, 0};
                    double mass = 0.0;
                    const double* ch[3] = {s.colorR.data(), s.colorG.data(), s.colorB.data()};
                    for (std::size_t c = 0; c < s.density.size(); ++c) {
                        for (int k = 0; k < 3; ++k) mean[k] += ch[k][c];
                        mass += s.density[c];
                    }
                    for (int k = 0; k < 3; ++k) mean[k] /= mass;
                    toSource = cie76(mean, sourceMean);
                    toTarget = cie76(mean, targetMean);
                }
                if (step >= T + 100 && (step - T) % 100 == 0) {
                    const Spread e = targetMatch(s);
                    worstMean = std::max(worstMean, e.mean);
                    worstP95 = std::max(worstP95, e.p95);
                }
            }
            std::printf("| %s | %lld | %.2g | %.1f / %.1f | %.2f | %.2f | %.3f | %.3f | %s |\n", scene.name, T, frame0,
                        toSource, toTarget, worstMean, worstP95, 1e3 * greySeconds / static_cast<double>(end),
                        1e3 * colourSeconds / static_cast<double>(end), grey.density == s.density ? "to the bit" : "NO");
            std::fflush(stdout);
        }
    return 0;
}
