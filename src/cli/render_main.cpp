// nebrix-render: runs the smoke solver without a display.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "density_dump.hpp"
#include "raw_image_file.hpp"
#include "smoke_solver.hpp"
#include "solver_limits.hpp"

namespace {

// Exit statuses: 0 for a finished run, 2 for whatever goes through fail, 3 for a density that
// stopped being finite.
constexpr int kExitBadInput = 2;
constexpr int kExitDiverged = 3;

// Returns the status as well as printing, so main can report and leave with a single return.
int fail(const std::string& message) {
    std::cerr << "nebrix-render: " << message << '\n';
    return kExitBadInput;
}

// Accepts a file of any length. main compares it with N afterwards, where it can add the path to
// the message.
std::optional<std::string> loadImage(const std::string& role, const std::string& path,
                                     nebrix::RawImage& image) {
    auto file = nebrix::openRawImage(path);
    if (!file) return "cannot open " + role + " image '" + path + "'.";
    nebrix::readRawImage(*file, image);
    return std::nullopt;
}

struct Range {
    double mass = 0.0;
    // Starting at the opposite infinities lets the first cell replace both bounds.
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    bool finite = true;
};

// Sums up the interior cells 1 to N only and leaves out the boundary ring, so mass is the smoke
// inside the grid. For N = 64 the first cell read is at 1 + 1 * 66 = 67.
Range densityRange(const nebrix::SmokeSolver& solver) {
    Range r;
    const nebrix::Index n = solver.N;
    for (nebrix::Index j = 1; j <= n; ++j)
        for (nebrix::Index i = 1; i <= n; ++i) {
            const double d = solver.density[nebrix::CellGrid::at(n, i, j)];
            if (!std::isfinite(d)) r.finite = false;
            r.mass += d;
            r.min = std::min(r.min, d);
            r.max = std::max(r.max, d);
        }
    // Without interior cells the bounds would still be infinite, so they are reported as 0.
    if (n == 0) r.min = r.max = 0.0;
    return r;
}

// Unlike densityRange, this scans the whole array including the boundary ring, and stops at the
// first bad value.
bool densityFinite(const nebrix::SmokeSolver& solver) {
    for (double d : solver.density)
        if (!std::isfinite(d)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Target-driven smoke animation without a display: runs the solver for a number\n"
                 "of steps from a source and a target raw image (one byte per pixel, N*N bytes,\n"
                 "top row first)."};
    app.set_version_flag("--version", "nebrix-render 0.1.0");
    // A later occurrence of an option wins, so a command can be extended to override.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    // These initial values are the defaults shown in the help, because capture_default_str records
    // them when each option is added. They must therefore be set before the add_option calls.
    std::int32_t N = 64;
    double vf = 1.0, vd = 0.5, vg = 0.0, sigma = 1.5, dt = 0.001;
    std::string sourcePath, targetPath, dumpPath;
    long long steps = 1000;
    bool firstOrder = false;

    app.add_option("--N", N, "Grid resolution: N x N interior cells")->capture_default_str();
    app.add_option("--vf", vf, "Driving-force weight")->capture_default_str();
    app.add_option("--vd", vd, "Momentum-attenuation weight")->capture_default_str();
    app.add_option("--vg", vg, "Gathering weight")->capture_default_str();
    app.add_option("--sigma", sigma, "Blur width in cells")->capture_default_str();
    app.add_option("--dt", dt, "Time step")->capture_default_str();
    app.add_option("--source", sourcePath, "Source raw image (the smoke at the start)")->required();
    app.add_option("--target", targetPath, "Target raw image (the shape to form)")->required();
    app.add_option("--steps", steps, "Number of time steps")->capture_default_str();
    app.add_flag("--first-order", firstOrder, "Plain upwind advection (no limited correction)");
    app.add_option("--dump-density", dumpPath,
                   "After the last step, write the (N+2)^2 densities as little-endian doubles");

    try {
        // Help and version requests are exceptions derived from ParseError, so they have to be
        // caught before it. They exit through the library, while real parse errors get this
        // program's own status 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        return fail(what + " (see --help)");
    }

    const struct {
        const char* name;
        double value;
    } parameters[] = {{"vf", vf}, {"vd", vd}, {"vg", vg}, {"sigma", sigma}, {"dt", dt}};
    for (const auto& p : parameters)
        if (p.value < 0.0) return fail(std::string(p.name) + " must not be negative.");
    // The sign of N is settled before the size check, and both come before any image is read or
    // grid allocated.
    if (N < 0) return fail("N must not be negative.");
    if (steps < 0) return fail("steps must not be negative.");
    if (auto why = nebrix::checkSolverSize(N, sigma)) return fail(*why);

    nebrix::RawImage source, target;
    if (auto why = loadImage("source", sourcePath, source)) return fail(*why);
    if (auto why = loadImage("target", targetPath, target)) return fail(*why);
    // Both files are opened and read before either length is checked, so a missing target is
    // reported ahead of a source of the wrong length.
    if (auto why = nebrix::checkImageLength("source", source, N)) return fail(*why + " File: " + sourcePath);
    if (auto why = nebrix::checkImageLength("target", target, N)) return fail(*why + " File: " + targetPath);

    // The optional lets construction happen inside the try block while the solver lives on after
    // it.
    std::optional<nebrix::SmokeSolver> solver;
    try {
        solver.emplace(N, vf, vd, vg, sigma, dt, source, target);
    } catch (const std::bad_alloc&) {
        return fail("not enough memory for a grid of N = " + std::to_string(N) + ".");
    } catch (const std::invalid_argument& e) {
        return fail(e.what());
    }
    // Gives back the image memory before the long loop. From here on the solver must already hold
    // whatever it needs from them.
    source.clear();
    source.shrink_to_fit();
    target.clear();
    target.shrink_to_fit();

    const auto start = std::chrono::steady_clock::now();
    long long done = 0;
    // Checking after each step stops the run at the first bad one. done counts completed steps,
    // hence done + 1 in the message. With steps = 0 the loop is skipped and the starting density
    // is what gets dumped and summarised.
    for (; done < steps; ++done) {
        solver->step(firstOrder);
        if (!densityFinite(*solver)) {
            std::cerr << "nebrix-render: the density became non-finite at step " << done + 1
                      << " of " << steps << "; lower vg or dt. No dump was written.\n";
            return kExitDiverged;
        }
    }
    // The time covers the finiteness scans as well as the steps themselves.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (!dumpPath.empty()) {
        // An empty string means success here. The dump comes before the summary, so a failed write
        // ends with status 2 and no summary line.
        const std::string error = nebrix::writeDensityDump(dumpPath, solver->copyDensity());
        if (!error.empty()) return fail(error);
    }

    const Range r = densityRange(*solver);
    // The test on done avoids dividing by zero when no step was run. 1000 steps in 2 seconds print
    // as 2.000 ms/step.
    std::printf("steps %lld, %.3f ms/step, mass %.9g, min %.9g, max %.9g\n", done,
                done > 0 ? 1000.0 * seconds / static_cast<double>(done) : 0.0, r.mass, r.min, r.max);
    return 0;
}
