// nebrix, the Python module: a simulation whose fields are NumPy arrays that
// look straight into the solver's memory, and the picture import the
// renderer uses.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "nebrix/core/grid.hpp"
#include "nebrix/core/limits.hpp"
#include "nebrix/core/version.hpp"
#include "nebrix/io/picture_import.hpp"
#include "nebrix/io/scene_file.hpp"
#include "nebrix/render/metrics.hpp"
#include "nebrix/solver/smoke_solver.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace nebrix::python {

namespace {

// The renderer's defaults, so a scene needs only what differs.
constexpr std::int32_t kDefaultN = 64;
constexpr double kDefaultVf = 1.0, kDefaultVd = 0.5, kDefaultVg = 0.0, kDefaultSigma = 1.5, kDefaultDt = 0.001;

[[noreturn]] void refuse(const std::string& why) { throw py::value_error(why); }

void checkParameters(std::int32_t N, double vf, double vd, double vg, double sigma, double dt, int threads) {
    Scene scene;
    scene.N = N;
    scene.vf = vf;
    scene.vd = vd;
    scene.vg = vg;
    scene.sigma = sigma;
    scene.dt = dt;
    if (auto why = checkSceneNumbers(scene)) refuse(*why);
    if (threads < 1 || threads > 64) refuse("threads must be 1 to 64.");
}

bool isPath(const py::object& given) { return py::isinstance<py::str>(given) || py::hasattr(given, "__fspath__"); }

// A path (str or os.PathLike) is read exactly as the renderer reads it; an
// array is taken as the N x N picture, row 0 at the top, levels 0..255.
RawImage imageFrom(const char* role, const py::object& given, std::int32_t N) {
    RawImage image;
    if (isPath(given)) {
        const std::string path = py::str(py::module_::import("os").attr("fspath")(given));
        std::string description;
        if (auto why = loadSolverImage(role, path, N, image, description)) refuse(*why);
        if (auto why = checkImageLength(role, image, N)) refuse(*why + " File: " + path + ".");
        return image;
    }
    const auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(given);
    if (!array) refuse(std::string("the ") + role + " must be a path or an N x N array of levels 0 to 255.");
    if (array.ndim() != 2 || array.shape(0) != N || array.shape(1) != N)
        refuse(std::string("the ") + role + " array must have the shape (N, N) = (" + std::to_string(N) + ", " +
               std::to_string(N) + ").");
    const double* values = array.data();
    image.assign(values, values + static_cast<std::size_t>(N) * static_cast<std::size_t>(N));
    for (double v : image)
        if (!(v >= 0.0 && v <= 255.0))
            refuse(std::string("the ") + role + " array must hold levels 0 to 255 (found " + std::to_string(v) + ").");
    return image;
}

// The opt-in modes by the words nebrix-render's options take; as there, the
// sharp gathering brings the limiter and pressure it was measured with
// unless they are given.
struct ModeWords {
    std::string gathering = "literal";
    std::optional<double> reach;
    std::optional<std::string> pressure, limiter;
};

SolverOptions solverOptions(const ModeWords& words) {
    auto pick = [](const char* name, const std::string& word, const char* other) {
        if (word != "literal" && word != other)
            refuse(std::string(name) + " must be \"literal\" or \"" + other + "\" (got \"" + word + "\").");
        return word == other;
    };
    SolverOptions options;
    const bool sharp = pick("gathering", words.gathering, "sharp");
    if (sharp) options.gathering = GatheringMode::Sharp;
    if (words.reach) {
        if (!(*words.reach >= 0.0 && *words.reach <= 1.0)) refuse("gathering_reach must be 0 to 1.");
        options.reach = *words.reach;
    }
    options.pressure = words.pressure ? (pick("pressure", *words.pressure, "converged") ? PressureMode::Converged
                                                                                      : PressureMode::Literal)
                                      : sharp ? kSharpPressure : PressureMode::Literal;
    options.limiter = words.limiter ? (pick("limiter", *words.limiter, "standard") ? LimiterMode::Standard
                                                                                  : LimiterMode::Literal)
                                    : sharp ? kSharpLimiter : LimiterMode::Literal;
    return options;
}

const char* word(GatheringMode m) { return m == GatheringMode::Sharp ? "sharp" : "literal"; }
const char* word(PressureMode m) { return m == PressureMode::Converged ? "converged" : "literal"; }
const char* word(LimiterMode m) { return m == LimiterMode::Standard ? "standard" : "literal"; }

class Simulation {
public:
    Simulation(std::int32_t N, double vf, double vd, double vg, double sigma, double dt, const RawImage& source,
               const RawImage& target, int threads, const SolverOptions& options)
        : solver(N, vf, vd, vg, sigma, dt, source, target) {
        solver.setThreads(threads);
        // Literal options (the default) leave the step literal, to the bit.
        solver.setOptions(options);
    }

    SmokeSolver solver;
    long long steps = 0;
    // One step() or metrics() at a time; they wait for each other without
    // holding the interpreter's lock.
    std::mutex busy;
};

std::unique_ptr<Simulation> makeSimulation(std::int32_t N, double vf, double vd, double vg, double sigma, double dt,
                                           const py::object& source, const py::object& target, int threads,
                                           const ModeWords& modes) {
    checkParameters(N, vf, vd, vg, sigma, dt, threads);
    const SolverOptions options = solverOptions(modes);
    const RawImage s = imageFrom("source", source, N);
    const RawImage t = imageFrom("target", target, N);
    py::gil_scoped_release release;
    return std::make_unique<Simulation>(N, vf, vd, vg, sigma, dt, s, t, threads, options);
}

std::unique_ptr<Simulation> newSimulation(std::int32_t N, double vf, double vd, double vg, double sigma, double dt,
                                          const py::object& source, const py::object& target, int threads,
                                          const std::string& gathering, std::optional<double> reach,
                                          std::optional<std::string> pressure, std::optional<std::string> limiter) {
    return makeSimulation(N, vf, vd, vg, sigma, dt, source, target, threads,
                          ModeWords{gathering, reach, std::move(pressure), std::move(limiter)});
}

// A read-only array over the solver's own memory, rows of `stride` values;
// it keeps the Simulation alive for as long as it lives.
py::array view(const py::object& owner, const double* first, py::ssize_t rows, py::ssize_t columns,
               py::ssize_t rowStep) {
    const auto item = static_cast<py::ssize_t>(sizeof(double));
    py::array a(py::dtype::of<double>(), {rows, columns}, {rowStep * item, item}, first, owner);
    a.attr("setflags")("write"_a = false);
    return a;
}

Simulation& of(const py::object& self) { return self.cast<Simulation&>(); }

void step(Simulation& sim, long long count, bool firstOrder) {
    if (count < 0) refuse("count must not be negative.");
    bool interrupted = false;
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(sim.busy);
        using Clock = std::chrono::steady_clock;
        auto lastCheck = Clock::now();
        for (long long k = 0; k < count; ++k) {
            sim.solver.step(firstOrder);
            ++sim.steps;
            // Ctrl-C ends a long call between two steps.
            if (Clock::now() - lastCheck > std::chrono::milliseconds(100)) {
                py::gil_scoped_acquire acquire;
                if (PyErr_CheckSignals() != 0) {
                    interrupted = true;
                    break;
                }
                lastCheck = Clock::now();
            }
        }
    }
    if (interrupted) throw py::error_already_set();
}

py::dict metrics(Simulation& sim) {
    FrameMetrics m;
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(sim.busy);
        m = measure(sim.steps, sim.solver.density, sim.solver.target, sim.solver.N);
    }
    return py::dict("step"_a = m.step, "mass"_a = m.mass, "min"_a = m.min, "max"_a = m.max, "l1"_a = m.l1,
                    "l2"_a = m.l2);
}

py::array pictureLevels(const py::object& path, std::int32_t N) {
    if (N < 1 || N > kMaxN) refuse("N must be 1 to " + std::to_string(kMaxN) + ".");
    if (!isPath(path)) refuse("import_picture takes a path (str or os.PathLike).");
    const RawImage image = imageFrom("picture", path, N);
    py::array_t<std::uint8_t> out({static_cast<py::ssize_t>(N), static_cast<py::ssize_t>(N)});
    std::uint8_t* bytes = out.mutable_data();
    for (std::size_t k = 0; k < static_cast<std::size_t>(N) * static_cast<std::size_t>(N); ++k)
        bytes[k] = static_cast<std::uint8_t>(image[k]);
    return out;
}

}  // namespace

}  // namespace nebrix::python

PYBIND11_MODULE(nebrix, m) {
    using namespace nebrix;
    using namespace nebrix::python;
    m.doc() =
        "Target-driven smoke in two dimensions: the solver of nebrix-render, with its fields as NumPy arrays.";
    m.attr("__version__") = kVersion;

    py::class_<Simulation>(m, "Simulation",
                           "A running simulation. Its fields are read-only NumPy views of the solver's arrays: "
                           "they change as it steps, and copying one (numpy.array(sim.density)) keeps a frame.")
        .def(py::init(&newSimulation), py::kw_only(), "N"_a = kDefaultN, "vf"_a = kDefaultVf, "vd"_a = kDefaultVd,
             "vg"_a = kDefaultVg, "sigma"_a = kDefaultSigma, "dt"_a = kDefaultDt, "source"_a, "target"_a,
             "threads"_a = 1, "gathering"_a = "literal", "gathering_reach"_a = py::none(), "pressure"_a = py::none(),
             "limiter"_a = py::none(),
             "source and target: a path (raw, PNG, PGM/PPM or JPEG, read as nebrix-render reads it) or an N x N "
             "array of levels 0 to 255, row 0 at the top. threads (1 to 64) never changes the results. "
             "gathering, gathering_reach, pressure and limiter choose the solver's opt-in modes as nebrix-render's "
             "--gathering, --gathering-reach, --pressure and --limiter do: \"literal\" or \"sharp\", 0 to 1, "
             "\"literal\" or \"converged\", \"literal\" or \"standard\" (standard unless given when the "
             "gathering is sharp).")
        .def_static(
            "from_scene",
            [](const py::object& path, int threads, const std::string& gathering, std::optional<double> reach,
               std::optional<std::string> pressure, std::optional<std::string> limiter) {
                const std::string file = py::str(py::module_::import("os").attr("fspath")(path));
                Scene scene;
                if (auto why = readSceneFile(file, scene)) refuse(*why);
                if (scene.sourcePath.empty()) refuse("the scene file " + file + " names no source image.");
                if (scene.targetPath.empty()) refuse("the scene file " + file + " names no target image.");
                return makeSimulation(scene.N, scene.vf, scene.vd, scene.vg, scene.sigma, scene.dt,
                                      py::str(scene.sourcePath), py::str(scene.targetPath), threads,
                                      ModeWords{gathering, reach, std::move(pressure), std::move(limiter)});
            },
            "path"_a, py::kw_only(), "threads"_a = 1, "gathering"_a = "literal", "gathering_reach"_a = py::none(),
            "pressure"_a = py::none(), "limiter"_a = py::none(),
            "A simulation of a scene file (.cfg); relative image paths are taken from the file's folder. The "
            "modes as for Simulation().")
        .def("step", &step, "count"_a = 1, "first_order"_a = false,
             "Advances count time steps, as nebrix-render does, without holding the interpreter's lock.")
        .def_property_readonly(
            "density",
            [](const py::object& self) {
                const SmokeSolver& s = of(self).solver;
                const Index n = Index{s.N} + 2;
                return view(self, s.density.data(), n, n, n);
            },
            "The (N+2) x (N+2) densities with the boundary ring: density[j, i] is cell (i, j), row j = 0 the "
            "bottom ring, so the picture is upside down; interior() gives it upright.")
        .def_property_readonly(
            "target",
            [](const py::object& self) {
                const SmokeSolver& s = of(self).solver;
                const Index n = Index{s.N} + 2;
                return view(self, s.target.data(), n, n, n);
            },
            "The target densities after mass equalisation, laid out like density.")
        .def_property_readonly(
            "u",
            [](const py::object& self) {
                const SmokeSolver& s = of(self).solver;
                return view(self, s.u.data(), Index{s.N} + 2, Index{s.N} + 3, Index{s.N} + 3);
            },
            "x-velocities, (N+2) x (N+3): u[j, i] is on the face between cells i-1 and i of row j.")
        .def_property_readonly(
            "v",
            [](const py::object& self) {
                const SmokeSolver& s = of(self).solver;
                return view(self, s.v.data(), Index{s.N} + 3, Index{s.N} + 2, Index{s.N} + 2);
            },
            "y-velocities, (N+3) x (N+2): v[j, i] is on the face between rows j-1 and j of column i.")
        .def(
            "interior",
            [](const py::object& self) {
                const SmokeSolver& s = of(self).solver;
                const Index N = s.N, n = N + 2;
                // Row 0 is grid row N, the top of the picture: a negative row step.
                const double* top = N > 0 ? s.density.data() + CellGrid::at(N, 1, N) : s.density.data();
                return view(self, top, N, N, -n);
            },
            "The N x N interior of density, top row first, as the frames, the raw pictures and the .npy "
            "dumps lay it out (a view, not a copy).")
        .def("metrics", &metrics,
             "step, mass, min, max, l1 and l2 over the interior, as nebrix-render's --metrics table has them.")
        .def_property_readonly("steps", [](const Simulation& s) { return s.steps; }, "Time steps taken so far.")
        .def_property_readonly("N", [](const Simulation& s) { return s.solver.N; })
        .def_property_readonly("vf", [](const Simulation& s) { return s.solver.vf; })
        .def_property_readonly("vd", [](const Simulation& s) { return s.solver.vd; })
        .def_property_readonly("vg", [](const Simulation& s) { return s.solver.vg; })
        .def_property_readonly("sigma", [](const Simulation& s) { return s.solver.sigma; })
        .def_property_readonly("dt", [](const Simulation& s) { return s.solver.dt; })
        .def_property_readonly("threads", [](const Simulation& s) { return s.solver.threads(); })
        .def_property_readonly("gathering", [](const Simulation& s) { return word(s.solver.options().gathering); })
        .def_property_readonly("gathering_reach", [](const Simulation& s) { return s.solver.options().reach; })
        .def_property_readonly("pressure", [](const Simulation& s) { return word(s.solver.options().pressure); })
        .def_property_readonly("limiter", [](const Simulation& s) { return word(s.solver.options().limiter); })
        .def("__repr__", [](const Simulation& s) {
            std::ostringstream text;
            text.imbue(std::locale::classic());
            text << "nebrix.Simulation(N=" << s.solver.N << ", vf=" << s.solver.vf << ", vd=" << s.solver.vd
                 << ", vg=" << s.solver.vg << ", sigma=" << s.solver.sigma << ", dt=" << s.solver.dt
                 << ", steps=" << s.steps << ")";
            return text.str();
        });

    m.def("import_picture", &pictureLevels, "path"_a, "N"_a,
          "The N x N levels (uint8, row 0 at the top) that nebrix-render hands the solver for this picture or "
          "raw file.");
}
