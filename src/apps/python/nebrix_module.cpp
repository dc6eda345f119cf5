// nebrix, the Python module: a scene run (the scene library's, as the
// renderer steps it) whose fields are NumPy arrays that look straight into
// the solver's memory, its frames written by the renderer's drawing and
// writers, its whole state pickled in the checkpoint format, and the picture
// import the renderer uses.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "nebrix/core/grid.hpp"
#include "nebrix/core/limits.hpp"
#include "nebrix/core/version.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/checkpoint_file.hpp"
#include "nebrix/io/exr_file.hpp"
#include "nebrix/io/path_names.hpp"
#include "nebrix/io/file_digest.hpp"
#include "nebrix/io/picture_format.hpp"
#include "nebrix/io/colour_picture.hpp"
#include "nebrix/io/picture_import.hpp"
#include "nebrix/io/picture_fit.hpp"
#include "nebrix/io/scene_toml.hpp"
#include "nebrix/render/colour_error.hpp"
#include "nebrix/render/layered_frames.hpp"
#include "nebrix/render/metrics.hpp"
#include "nebrix/scene/resolved_scene.hpp"
#include "nebrix/scene/scene_run.hpp"
#include "nebrix/scene/scene_source.hpp"
#include "nebrix/scene/frame_attributes.hpp"
#include "nebrix/scene/solver_modes.hpp"
#include "nebrix/outputs/frame_encoding.hpp"
#include "nebrix/outputs/output_checks.hpp"
#include "nebrix/outputs/outputs.hpp"
#include "nebrix/render/exposure.hpp"
#include "nebrix/core/time_value.hpp"
#include "nebrix/outputs/outputs_plan.hpp"
#include "nebrix/scene/scene_pictures.hpp"
#include "nebrix/outputs/frame_size.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace nebrix::python {

namespace {

// stateOf stamps this text into every state and fromState compares it whole, so changing it, or
// kVersion inside it, makes states taken before the change refused with a message that names both
// programs.
const std::string kProgram = std::string("nebrix-python ") + kVersion;

// refuse() reaches Python as a ValueError, for a value of the right type that is out of range or
// contradicts another; wrongType() reaches it as a TypeError. Both are noreturn, which lets a
// helper such as colourOf end on the call without a return value, and lets code after a check use
// the checked value without an else.
[[noreturn]] void refuse(const std::string& why) { throw py::value_error(why); }
[[noreturn]] void wrongType(const std::string& why) { throw py::type_error(why); }

// What a value is, for a message: its type, and its value when it is short
// (never a whole array).
std::string shown(const py::handle& value) {
    // The type's name leads even for numbers, so a flag reads as "bool True" rather than as a
    // number, and a str as "str 'abc'". Every other type, a list or an array for instance, is
    // named without its contents.
    const std::string type = py::str(py::type::of(value).attr("__name__"));
    if (py::isinstance<py::bool_>(value) || py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)) {
        return type + " " + std::string(py::repr(value));
    }
    if (py::isinstance<py::str>(value)) {
        const std::string text = py::repr(value);
        // The limit counts the repr, with its quotes and escapes, so a text of 38 plain letters is
        // still quoted and one of 39 is not.
        return text.size() <= 40 ? type + " " + text : type;
    }
    return type;
}

// True and False, Python's or NumPy's, are not numbers here: a flag passed
// where a count goes is a mistake, not a 0 or a 1.
bool isFlag(const py::handle& value) {
    // Python's bool is a subclass of int, so without this test the int check in isInteger would
    // let True through as 1. NumPy's bool is a type of its own and needs the second test; numpy is
    // imported for it only when the first one fails.
    if (py::isinstance<py::bool_>(value)) return true;
    const py::object numpy = py::module_::import("numpy");
    return py::isinstance(value, numpy.attr("bool_"));
}

// An int, or anything that stands for one exactly (NumPy's integer scalars
// and 0-d integer arrays, through __index__), as Python's own range() takes.
bool isInteger(const py::handle& value) {
    // The flag test has to come first, since a bool passes the int test after it. PyIndex_Check
    // only asks whether the type has __index__; the call itself can still fail, for an integer
    // array of several values for instance, and integerArg deals with that.
    return !isFlag(value) && (py::isinstance<py::int_>(value) || PyIndex_Check(value.ptr()) != 0);
}

// Turns an argument into 64 bits without rounding. A float such as 3.0 is a TypeError, because it
// has no __index__; an int beyond 64 bits is a ValueError. Whatever narrower range a parameter has
// is checked by the caller afterwards.
std::int64_t integerArg(const char* name, const py::handle& value) {
    if (!isInteger(value)) wrongType(std::string(name) + " must be an int (got " + shown(value) + ").");
    const auto exact = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    // An object may offer __index__ and still fail in it; its own Python error is passed on
    // instead of being replaced.
    if (!exact) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(exact.ptr(), &overflow);
    if (overflow != 0) refuse(std::string(name) + " is out of range (got " + std::string(py::str(exact)) + ").");
    // On overflow the call returns -1 with the flag set and no Python error, which the line above
    // has dealt with. A plain -1 is also a valid argument, so only a pending Python error tells a
    // failure from the number.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// The density pictures show as full white: None (1), "target", "auto" or a
// positive number, as nebrix-render's --exposure.
Exposure exposureArg(const py::handle& value) {
    Exposure e;
    // With None the default-built Exposure goes back untouched, and the parser never runs.
    if (value.is_none()) return e;
    std::string text;
    if (py::isinstance<py::str>(value)) {
        text = py::str(value);
    } else if (py::isinstance<py::float_>(value) || isInteger(value)) {
        // Numbers are turned into text, 2 into "2.0", so that parseExposure holds the one set of
        // rules for words and numbers alike. Going through float first gives an int and a NumPy
        // integer the same spelling as a Python float.
        text = py::str(py::float_(py::reinterpret_borrow<py::object>(value)));
    } else {
        wrongType("exposure must be \"target\", \"auto\" or a number (got " + shown(value) + ").");
    }
    if (auto why = parseExposure(text, e)) refuse("exposure " + *why + ".");
    return e;
}

// A length or a moment as render() takes it: an int of steps, or a str in
// steps, frames ("240f") or seconds ("10s", with fps).
std::int64_t timeArg(const char* name, const py::handle& value, std::int64_t every, std::optional<std::int64_t> fps) {
    // Only a str can carry a unit. Anything else is a count of steps as it stands, so every and
    // fps play no part in it, and a float is refused by integerArg.
    if (!py::isinstance<py::str>(value)) return integerArg(name, value);
    TimeValue time;
    std::int64_t steps = 0;
    if (auto why = parseTimeValue(std::string(py::str(value)), time)) refuse(std::string(name) + " " + *why + ".");
    if (auto why = stepsOf(time, FrameClock{every, fps}, steps)) {
        std::string message = *why;
        // stepsOf words its advice for the command line. The text from that phrase to the end is
        // swapped for the keyword a Python caller has. The search depends on the exact wording: if
        // stepsOf's message changes, nothing is found and the message goes out as it is.
        const auto at = message.find("give --fps (or fps in the scene's [render] table)");
        if (at != std::string::npos) message.replace(at, std::string::npos, "give fps");
        refuse(std::string(name) + ": " + message + ".");
    }
    return steps;
}

// Takes integers through __index__, as integerArg does, then Python floats and NumPy's floating
// scalars. NumPy's float32 is not a Python float, hence the separate test against numpy.floating.
// NaN and infinity pass here; ranges are for the caller to check.
double numberArg(const char* name, const py::handle& value) {
    if (isInteger(value)) return py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())).cast<double>();
    const py::object numpy = py::module_::import("numpy");
    if (isFlag(value) || !(py::isinstance<py::float_>(value) || py::isinstance(value, numpy.attr("floating"))))
        wrongType(std::string(name) + " must be a number (got " + shown(value) + ").");
    return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

// Strict on purpose of the type: 0, 1, None and NumPy's own bool are refused, so a number that
// slipped into a flag's place is reported rather than read as true or false.
bool boolArg(const char* name, const py::handle& value) {
    if (!py::isinstance<py::bool_>(value)) wrongType(std::string(name) + " must be True or False (got " + shown(value) + ").");
    return value.cast<bool>();
}

std::string textArg(const char* name, const py::handle& value) {
    if (!py::isinstance<py::str>(value)) wrongType(std::string(name) + " must be a str (got " + shown(value) + ").");
    return value.cast<std::string>();
}

bool isPath(const py::handle& given) { return py::isinstance<py::str>(given) || py::hasattr(given, "__fspath__"); }

// A PathLike is resolved through os.fspath, whose own errors pass through. That call may answer
// with bytes, which the second test refuses; a plain bytes object already fails the first, having
// no __fspath__. The file system is not touched, so a path that does not exist gets through.
std::string pathOf(const char* name, const py::handle& given) {
    if (!isPath(given)) wrongType(std::string(name) + " must be a path, str or os.PathLike (got " + shown(given) + ").");
    const py::object text = py::module_::import("os").attr("fspath")(given);
    if (!py::isinstance<py::str>(text)) wrongType(std::string(name) + " must be a str path (got bytes).");
    return text.cast<std::string>();
}

// Reading a file may wait (a FIFO nobody writes to) or take long: it goes
// on without the interpreter's lock, and a Ctrl-C that came meanwhile (which
// also ends a wait to open or read) is raised once it is back.
template <class Read>
std::optional<std::string> readWithoutLock(Read&& read) {
    // The reader's verdict is kept as text and returned, not raised inside the block, and read()
    // must not touch a Python object, as the interpreter's lock is away while it runs. The lambdas
    // passed in use C++ values alone.
    std::optional<std::string> why;
    {
        py::gil_scoped_release release;
        why = read();
    }
    // This comes before the verdict is returned, so a Ctrl-C that cut a read short shows as
    // KeyboardInterrupt and not as a failure to read the file.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    return why;
}

// The category is looked up on the imported module at the moment of the warning, so it is the same
// class that user code filters on. When the user's filters turn warnings into errors, PyErr_WarnEx
// returns nonzero and the exception is raised from the call that was reading the picture.
void warnRaw(const std::string& note) {
    const py::object warning = py::module_::import("nebrix").attr("RawPictureWarning");
    if (PyErr_WarnEx(warning.ptr(), note.c_str(), 2) != 0) throw py::error_already_set();
}

// A path (str or os.PathLike) is read exactly as the renderer reads it (a
// picture laid on the grid as fit says); an array is taken as the N x N (on a
// W x H grid, H x W) picture, row 0 at the top, levels 0..255.
RawImage imageFrom(const char* role, const py::handle& given, GridSize grid, PictureFit fit, bool quiet,
                   std::string* name = nullptr) {
    RawImage image;
    const std::int32_t W = grid.width, H = grid.height;
    // N x N keeps its words; a W x H grid names its shape (rows, columns).
    const std::string shape = grid.isSquare() ? "(N, N) = (" + std::to_string(W) + ", " + std::to_string(W) + ")"
                                              : "(H, W) = (" + std::to_string(H) + ", " + std::to_string(W) + ")";
    // Paths are tested before arrays, so a str is never taken as a sequence of levels. Everything
    // that is neither a path nor an array, list or tuple is refused further down, before NumPy
    // gets to convert it.
    if (isPath(given)) {
        const std::string path = pathOf(role, given);
        std::string description;
        if (auto why = readWithoutLock([&] { return loadSolverImage(role, path, grid, fit, image, description); }))
            refuse(*why);
        if (auto why = checkImageLength(role, image, grid))
            refuse(*why + " File: " + path + " (not a " + kReadPictureFormats + " picture, so it is read as a raw file).");
        // loadSolverImage tells how it read the file in description, and one that begins with
        // "raw" means no picture format was recognised. The message keeps what follows the first
        // five characters, so such a description must hold at least five: substr throws on a
        // shorter one.
        if (!quiet && description.rfind("raw", 0) == 0)
            warnRaw(std::string(role) + " " + path + ": " + description.substr(5) + " read as raw levels (not a " +
                    kReadPictureFormats + " picture)");
        if (name) *name = path;
        return image;
    }
    if (!py::isinstance<py::array>(given) && !py::isinstance<py::list>(given) && !py::isinstance<py::tuple>(given))
        wrongType(std::string("the ") + role + " must be a path or an N x N array of levels 0 to 255 (got " +
                  shown(given) + ").");
    // Gives contiguous, row-major doubles whatever the dtype or strides of the input, copying
    // where needed, so the plain pointer below can walk it. ensure() clears Python's error and
    // returns an empty handle when the conversion fails, a ragged list for instance, which the
    // next line turns into a TypeError.
    const auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(given);
    if (!array) wrongType(std::string("the ") + role + " must be a path or an N x N array of levels 0 to 255.");
    // Rows come first in NumPy, so shape(0) is the height. On a grid 200 wide and 100 high the
    // array must be (100, 200); (200, 100) is refused, not transposed.
    if (array.ndim() != 2 || array.shape(0) != H || array.shape(1) != W)
        refuse(std::string("the ") + role + " array must have the shape " + shape + ".");
    const double* values = array.data();
    image.assign(values, values + static_cast<std::size_t>(grid.cells()));
    // The comparison is written as a negated "in range" so that NaN, for which every comparison is
    // false, is refused with the rest.
    for (double v : image)
        if (!(v >= 0.0 && v <= 255.0))
            refuse(std::string("the ") + role + " array must hold levels 0 to 255 (found " + std::to_string(v) + ").");
    if (name) *name = "<array>";
    return image;
}

// The colour mode a call asks for (colors=), or the scene's.
std::optional<ColourMode> colourArg(const py::kwargs& given) {
    // A missing colors and colors=None both give nothing, which the callers read as "not asked":
    // Simulation() then runs without colour, while from_scene() keeps the scene's own mode. "off"
    // is an explicit answer and switches a coloured scene's colour off.
    if (!given.contains("colors") || given["colors"].is_none()) return std::nullopt;
    const std::string word = textArg("colors", given["colors"]);
    const auto mode = colourModeFromName(word);
    if (!mode) refuse("colors must be \"off\", \"carry\" or \"target\" (got \"" + word + "\").");
    return mode;
}

// A picture for a run in colour: a path is read in colour as the renderer
// reads it (its coverage the smoke, its colours into colours); an array is
// grey smoke, white.
// A colour array, N x N x 3 or 4, row 0 at the top: uint8 or uint16 sRGB
// with straight alpha, as PNG holds it, or float32 (or float64) linear
// light with premultiplied alpha, as EXR holds it. Its coverage (alpha, or
// without alpha the grey level luma gives) becomes the smoke; anything else
// is not a colour array (nothing).
std::optional<RawImage> colourArray(const char* role, const py::handle& given, GridSize grid,
                                    std::optional<ColourImage>& colours) {
    const std::int32_t W = grid.width, H = grid.height;
    if (!py::isinstance<py::array>(given)) return std::nullopt;
    const py::array any = py::reinterpret_borrow<py::array>(given);
    // Returning nothing hands the array on to imageFrom, which takes it as grey levels or refuses
    // it. From here on the array has three axes and counts as a colour array, so anything wrong
    // with it is an error and not a reason to fall back.
    if (any.ndim() != 3) return std::nullopt;
    const std::string shape =
        grid.isSquare() ? std::string("the ") + role + " array must have the shape (N, N), (N, N, 3) or (N, N, 4) with N = " +
                              std::to_string(W) + "."
                        : std::string("the ") + role + " array must have the shape (H, W), (H, W, 3) or (H, W, 4) with (H, W) = (" +
                              std::to_string(H) + ", " + std::to_string(W) + ").";
    if (any.shape(0) != H || any.shape(1) != W || (any.shape(2) != 3 && any.shape(2) != 4)) refuse(shape);
    const int channels = static_cast<int>(any.shape(2));
    const bool alpha = channels == 4;
    const char kind = any.dtype().kind();
    const std::size_t itemSize = static_cast<std::size_t>(any.dtype().itemsize());
    // Only one- and two-byte unsigned integers have a full-scale value here. Signed integers and
    // bool have other kind letters and are refused, as are wider unsigned ones; every float width
    // is accepted.
    const bool integers = kind == 'u' && (itemSize == 1 || itemSize == 2);
    const bool floats = kind == 'f';
    if (!integers && !floats)
        wrongType(std::string("the ") + role + " colour array must be uint8 or uint16 (sRGB, straight alpha) or float32 "
                  "(linear, premultiplied alpha).");
    const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(given);
    const double* v = values.data();
    // The value that stands for 1.0: the largest level of the integer type, so uint8 255 and
    // uint16 65535 both become 1. Floats are already on that scale and are divided by 1.
    const double top = integers ? (itemSize == 1 ? 255.0 : 65535.0) : 1.0;
    const std::size_t cells = static_cast<std::size_t>(grid.cells());
    RawImage coverage(cells);
    ColourImage image;
    image.red.assign(cells, 0.0);
    image.green.assign(cells, 0.0);
    image.blue.assign(cells, 0.0);
    for (std::size_t k = 0; k < cells; ++k) {
        // Channels lie interleaved: with four of them, cell k begins at value 4k. On a 3 x 2 grid,
        // row 1 column 2 is cell 5 and its red is value 20.
        const double* p = v + k * static_cast<std::size_t>(channels);
        // Each channel is checked before the cell is used, alpha included. Floats have no upper
        // limit, since linear light may be brighter than 1; isfinite keeps NaN and infinity out of
        // the division and the power below.
        for (int c = 0; c < channels; ++c)
            if (!(std::isfinite(p[c]) && p[c] >= 0.0 && (floats || p[c] <= top)))
                refuse(std::string("the ") + role + " colour array holds " + std::to_string(p[c]) +
                       (integers ? ", beyond its type's range." : "; colours are finite and not negative."));
        double rgb[3];
        // A float alpha above 1 counts as full cover. For uint8, a level of 128 gives 128 / 255,
        // about 0.502, and comes back as a coverage of 128; without an alpha channel the 1.0 is a
        // placeholder that the grey level replaces below.
        double a = alpha ? std::min(p[3] / top, 1.0) : 1.0;
        for (int c = 0; c < 3; ++c) {
            if (integers) {
                const double s = p[c] / top;  // sRGB, straight
                // Decodes sRGB to linear light, with the straight segment near black that the
                // standard has. Level 188 of 255 is 0.737 and becomes about 0.503; level 10 is
                // 0.039, under the threshold, and becomes about 0.0030. Straight alpha has not
                // been multiplied in, so nothing is divided out.
                rgb[c] = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
            } else {
                // Dividing by alpha recovers the colour itself: 0.2 stored at alpha 0.5 is 0.4. At
                // alpha 0 there is no colour to recover and the division would give NaN or
                // infinity, so the cell stays black.
                rgb[c] = alpha ? (a > 0.0 ? p[c] / a : 0.0) : p[c];  // linear, premultiplied
            }
        }
        if (!alpha) {
            // As the grey reading of the picture would give it: luma of the
            // encoded levels (integers), or of the linear values (floats).
            const double grey = integers ? (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / top
                                         : 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
            // Linear values can exceed 1, so their grey can too; the clamp keeps coverage within 0
            // to 255. A pure red uint8 pixel has grey 0.299 and ends with a coverage of about
            // 76.2.
            a = std::clamp(grey, 0.0, 1.0);
        }
        coverage[k] = a * 255.0;
        // Where nothing covers the cell the zeros assigned above stand, so a hidden colour under
        // alpha 0 never reaches the solver.
        if (a > 0.0) {
            image.red[k] = rgb[0];
            image.green[k] = rgb[1];
            image.blue[k] = rgb[2];
        }
    }
    image.coverage = coverage;
    colours = std::move(image);
    return coverage;
}

// The colour counterpart of imageFrom: it returns the smoke levels and fills colours where there
// are any. colours is left unset when an array or list goes through imageFrom as grey levels, and
// callers have to allow for that.
RawImage imageInColour(const char* role, const py::handle& given, GridSize grid, PictureFit fit, bool quiet,
                       std::string* name, std::optional<ColourImage>& colours) {
    if (!isPath(given)) {
        // colourArray answers only for NumPy arrays with three axes. Lists, tuples and arrays of
        // two axes come back empty and take the grey route, where shape and levels are checked.
        if (auto coverage = colourArray(role, given, grid, colours)) {
            if (name) *name = "<array>";
            return std::move(*coverage);
        }
        return imageFrom(role, given, grid, fit, quiet, name);
    }
    const std::string path = pathOf(role, given);
    ColourImage read;
    std::string description;
    if (auto why = readWithoutLock([&] { return loadSolverColourImage(role, path, grid, fit, read, description); }))
        refuse(*why);
    if (auto why = checkImageLength(role, read.coverage, grid))
        refuse(*why + " File: " + path + " (not a " + kReadPictureFormats + " picture, so it is read as a raw file).");
    if (!quiet && description.rfind("raw", 0) == 0)
        warnRaw(std::string(role) + " " + path + ": " + description.substr(5) + " read as raw levels (not a " +
                kReadPictureFormats + " picture)");
    if (name) *name = path;
    RawImage coverage = std::move(read.coverage);
    colours = std::move(read);
    return coverage;
}

// The one place where the word is checked, shared by the constructors' keyword and the property's
// setter, so both accept the same spellings and give the same message. pressureWord and
// limiterWord do the same for their modes.
GatheringMode gatheringWord(const std::string& word) {
    if (word != "literal" && word != "sharp") refuse("gathering must be \"literal\" or \"sharp\" (got \"" + word + "\").");
    return word == "sharp" ? GatheringMode::Sharp : GatheringMode::Literal;
}
PressureMode pressureWord(const std::string& word) {
    if (word != "literal" && word != "converged")
        refuse("pressure must be \"literal\" or \"converged\" (got \"" + word + "\").");
    return word == "converged" ? PressureMode::Converged : PressureMode::Literal;
}
LimiterMode limiterWord(const std::string& word) {
    if (word != "literal" && word != "standard") refuse("limiter must be \"literal\" or \"standard\" (got \"" + word + "\").");
    return word == "standard" ? LimiterMode::Standard : LimiterMode::Literal;
}
// The negated form refuses NaN as well as values outside the range; both ends, 0 and 1, are
// allowed.
double reachValue(double reach) {
    if (!(reach >= 0.0 && reach <= 1.0)) refuse("gathering_reach must be 0 to 1.");
    return reach;
}
long long rampValue(std::int64_t ramp) {
    if (ramp < 0) refuse("gathering_ramp must not be negative.");
    return ramp;
}

// The inverse of gatheringWord and its two siblings: what a property returns can be assigned back
// to it. A mode added to one of the enums needs both directions, or it will read as "literal"
// here.
const char* word(GatheringMode m) { return m == GatheringMode::Sharp ? "sharp" : "literal"; }
const char* word(PressureMode m) { return m == PressureMode::Converged ? "converged" : "literal"; }
const char* word(LimiterMode m) { return m == LimiterMode::Standard ? "standard" : "literal"; }

// The keyword arguments a simulation takes, by kind.
const std::set<std::string> kNumbers = {"vf", "vd", "vg", "sigma", "dt"};
const std::set<std::string> kKeywords = {"N", "width", "height", "fit", "vf", "vd", "vg", "sigma", "dt", "source", "target", "threads",
                                         "first_order", "gathering", "gathering_reach", "gathering_ramp",
                                         "pressure", "limiter", "arrive", "colors", "quiet"};

// The constructors take **kwargs, so pybind11 accepts any name and a misspelt one would be
// silently ignored without this check. The names are listed twice, in kKeywords and in the
// message, and a new keyword has to go into both.
void checkKeywords(const py::kwargs& given, const char* call) {
    for (const auto& item : given) {
        const std::string key = py::str(item.first);
        if (kKeywords.count(key) == 0)
            wrongType(std::string(call) + " got an unexpected keyword argument '" + key +
                      "'; it takes N (or width and height), fit, vf, vd, vg, sigma, dt, source, target, threads, first_order, gathering, "
                      "gathering_reach, gathering_ramp, pressure, limiter, arrive, colors and quiet.");
    }
}

// What a Python Simulation object owns. The mutex makes it neither copyable nor movable, so
// makeRun and fromState build it on the heap and hand over a unique_ptr. The names are kept beside
// the run for the attributes of OpenEXR frames, the output checks of render() and the saved state.
class Simulation {
public:
    // Null from construction until makeRun or fromState has filled it; both return the object only
    // after that succeeded, so methods called from Python use it without a test.
    std::unique_ptr<SceneRun> run;
    RawImage firstTarget;  // where set_target's blend starts for a scene of one target
    std::string sourceName, targetName;
    // One call that steps, reads or writes the run at a time; they wait for
    // each other without holding the interpreter's lock.
    std::mutex busy;

    // Dereferences run, so it must not be called before the run exists. fromState calls it only
    // once loadRun has reported no failure.
    SmokeSolver& solver() { return run->solver(); }
};

// The reference lasts as long as self does. Functions that take self as an object rather than a
// Simulation& need it too: to pass it to a callback or to make it the owner of an array.
Simulation& of(const py::object& self) { return self.cast<Simulation&>(); }

// A run of scene and its pictures with the modes and run options of given
// over scene's own.
std::unique_ptr<Simulation> makeRun(Scene scene, ScenePictures&& pictures, const py::kwargs& given,
                                    std::string sourceName, std::string targetName) {
    // Modes start from the scene and are then overridden one keyword at a time. For reach, ramp,
    // pressure, limiter and arrive, None counts as not given, so a caller can pass the documented
    // default without disturbing what the scene file says.
    SolverModes modes = modesOf(scene);
    RunSettings settings;
    settings.threads = scene.threads.value_or(1);
    settings.firstOrder = scene.firstOrder.value_or(false);
    if (given.contains("gathering")) modes.gathering = gatheringWord(textArg("gathering", given["gathering"]));
    if (given.contains("gathering_reach") && !given["gathering_reach"].is_none())
        modes.reach = reachValue(numberArg("gathering_reach", given["gathering_reach"]));
    if (given.contains("gathering_ramp") && !given["gathering_ramp"].is_none())
        modes.gatheringRamp = rampValue(integerArg("gathering_ramp", given["gathering_ramp"]));
    if (given.contains("pressure") && !given["pressure"].is_none())
        modes.pressure = pressureWord(textArg("pressure", given["pressure"]));
    if (given.contains("limiter") && !given["limiter"].is_none())
        modes.limiter = limiterWord(textArg("limiter", given["limiter"]));
    if (given.contains("arrive") && !given["arrive"].is_none()) {
        // A frame or a time counts the frames of the scene's [render] every
        // and fps, as the renderer reads the scene.
        const std::int64_t arrive =
            timeArg("arrive", given["arrive"], scene.outputs.every.value_or(10),
                    scene.outputs.fps ? std::optional<std::int64_t>(*scene.outputs.fps) : std::nullopt);
        // Checked after the conversion, so that a text such as "0f" meets the same lower bound as
        // the number 0.
        if (arrive < 1) refuse("arrive must be a step of 1 or more.");
        // Only a "literal" that the call itself asks for contradicts arrive here. Without the
        // keyword, a literal gathering from the scene or the default goes on to checkModes.
        if (modes.gathering == GatheringMode::Literal && given.contains("gathering"))
            refuse("arrive needs the sharp gathering, not gathering='literal'.");
        modes.arrive = arrive;
    }
    if (given.contains("threads")) {
        const std::int64_t threads = integerArg("threads", given["threads"]);
        if (threads < 1 || threads > 64) refuse("threads must be 1 to 64.");
        settings.threads = static_cast<int>(threads);
    }
    if (given.contains("first_order")) settings.firstOrder = boolArg("first_order", given["first_order"]);
    if (const auto colour = colourArg(given)) modes.colour = *colour;
    // As nebrix-render's --arrive: an arrival without a vg of its own runs
    // with the gathering weight the flow-driven mode was measured with (with
    // none, the flow brings the smoke but nothing finishes the shape).
    arrivalGathering(modes.arrive.has_value(), scene);
    // Runs once the overrides and the arrival's gathering weight are in place, so it judges the
    // combination that will run and not the one the scene file had.
    if (auto why = checkModes(modes, scene)) refuse(*why);
    settings.options = solverOptions(modes);
    // A reach from the keyword passed this check above, but one that came from the scene did not;
    // this covers both.
    if (modes.reach) reachValue(*modes.reach);

    auto sim = std::make_unique<Simulation>();
    // A copy, taken before pictures is moved into the run below. set_target passes it to takeOver
    // and stateOf saves it, so it has to outlast the pictures.
    sim->firstTarget = pictures.target;
    sim->sourceName = std::move(sourceName);
    sim->targetName = std::move(targetName);
    // A failure is carried out of the block as text and raised once the interpreter's lock is
    // back. Besides bad arguments this covers threads the system would not start, so that case is
    // a ValueError with a reason as well.
    std::optional<std::string> failed;
    {
        py::gil_scoped_release release;
        try {
            sim->run = std::make_unique<SceneRun>(scene, std::move(pictures), settings);
        } catch (const std::invalid_argument& e) {
            failed = e.what();
        } catch (const std::system_error& e) {
            failed = std::string("cannot start the solver's threads: ") + e.what();
        }
    }
    if (failed) refuse(*failed);
    return sim;
}

// width= and height= (both, not with N) and fit=, into the grid and fit.
void gridArgs(const py::kwargs& given, std::optional<GridSize>& grid, std::optional<std::string>& fit) {
    const bool width = given.contains("width") && !given["width"].is_none();
    const bool height = given.contains("height") && !given["height"].is_none();
    // One side alone is refused rather than completed from N or made square. After this test the
    // two flags are equal, so testing width is enough.
    if (width != height) refuse("width and height go together: give both, or N for a square grid.");
    if (width) {
        if (given.contains("N") && !given["N"].is_none())
            refuse("N and width, height cannot both be given: N is the side of a square grid.");
        const std::int64_t w = integerArg("width", given["width"]), h = integerArg("height", given["height"]);
        if (w < 1 || w > kMaxN || h < 1 || h > kMaxN)
            refuse("width and height must be 1 to " + std::to_string(kMaxN) + " each.");
        grid = GridSize{static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    }
    if (given.contains("fit") && !given["fit"].is_none()) {
        const std::string word = textArg("fit", given["fit"]);
        if (!parsePictureFit(word)) refuse("fit must be \"contain\", \"cover\" or \"stretch\" (got \"" + word + "\").");
        // The word is stored, not the parsed value, because scenes and overrides keep fit as text;
        // pictureFitOf turns it into the enum later, and the check above ensures that it is a word
        // the parser knows.
        fit = word;
    }
}

// Checks run from cheap to costly: the names, then the numbers and the grid, then the pictures,
// and the solver last. A mistake in a number is therefore reported before any file is opened, and
// the pictures are read at a grid size that has already been accepted.
std::unique_ptr<Simulation> newSimulation(const py::args& args, const py::kwargs& given) {
    if (!args.empty())
        wrongType("Simulation() takes its parameters by name: Simulation(N=64, vf=1.0, ..., source=..., target=...).");
    checkKeywords(given, "Simulation()");
    if (!given.contains("source") || !given.contains("target"))
        wrongType("Simulation() needs source= and target= (a path or an N x N array each).");
    Scene scene = defaultScene();
    if (given.contains("N")) {
        const std::int64_t N = integerArg("N", given["N"]);
        if (N < 0) refuse("N must not be negative.");
        if (N > kMaxN) refuse("N must be at most " + std::to_string(kMaxN) + ".");
        scene.N = static_cast<std::int32_t>(N);
    }
    gridArgs(given, scene.grid, scene.fit);
    // The two arrays go in step, entry k of one being the name of entry k of the other; the order
    // must be changed in both together. Numbers that are not given keep defaultScene's values.
    double* numbers[] = {&scene.vf, &scene.vd, &scene.vg, &scene.sigma, &scene.dt};
    const char* names[] = {"vf", "vd", "vg", "sigma", "dt"};
    for (int k = 0; k < 5; ++k)
        if (given.contains(names[k])) *numbers[k] = numberArg(names[k], given[names[k]]);
    // Records that vg was named at all, whatever its value, because the number alone cannot tell a
    // chosen 0 from the default.
    scene.vgGiven = given.contains("vg");
    // Judged with the defaults filled in, since the numbers are checked as a set. A width and
    // height get the further size test below; a plain N does not.
    if (auto why = checkSceneNumbers(scene)) refuse(*why);
    if (scene.grid)
        if (auto why = checkSolverSize(*scene.grid, scene.sigma)) refuse(*why);
    const GridSize grid = scene.gridSize();
    const PictureFit fit = pictureFitOf(scene);
    const bool quiet = given.contains("quiet") && boolArg("quiet", given["quiet"]);
    ScenePictures pictures;
    std::string sourceName, targetName;
    // The mode is looked at here, before makeRun settles the rest, because it decides how the
    // pictures are read: with colour each reader also fills the colour planes next to the smoke
    // levels.
    if (colourArg(given).value_or(ColourMode::Off) != ColourMode::Off) {
        pictures.source = imageInColour("source", given["source"], grid, fit, quiet, &sourceName, pictures.sourceColour);
        pictures.target = imageInColour("target", given["target"], grid, fit, quiet, &targetName, pictures.targetColour);
    } else {
        pictures.source = imageFrom("source", given["source"], grid, fit, quiet, &sourceName);
        pictures.target = imageFrom("target", given["target"], grid, fit, quiet, &targetName);
    }
    return makeRun(scene, std::move(pictures), given, sourceName, targetName);
}

std::unique_ptr<Simulation> fromScene(const py::object& path, const py::kwargs& given) {
    checkKeywords(given, "from_scene()");
    const std::string file = pathOf("path", path);
    SceneOverrides overrides;
    if (given.contains("N")) {
        const std::int64_t N = integerArg("N", given["N"]);
        if (N < 0) refuse("N must not be negative.");
        if (N > kMaxN) refuse("N must be at most " + std::to_string(kMaxN) + ".");
        overrides.N = static_cast<std::int32_t>(N);
    }
    gridArgs(given, overrides.grid, overrides.fit);
    // Pointers to optionals, unlike the plain doubles in newSimulation: an override left empty
    // means that the file's value and keyframes stay, which no particular number could express.
    std::optional<double>* numbers[] = {&overrides.vf, &overrides.vd, &overrides.vg, &overrides.sigma, &overrides.dt};
    const char* names[] = {"vf", "vd", "vg", "sigma", "dt"};
    for (int k = 0; k < 5; ++k)
        if (given.contains(names[k])) *numbers[k] = numberArg(names[k], given[names[k]]);
    // A picture given as an array stands in for the scene's; the scene still
    // needs a name for it while it is resolved.
    const bool sourceArray = given.contains("source") && !isPath(given["source"]);
    const bool targetArray = given.contains("target") && !isPath(given["target"]);
    if (given.contains("source")) overrides.sourcePath = sourceArray ? "<array>" : pathOf("source", given["source"]);
    if (given.contains("target")) overrides.targetPath = targetArray ? "<array>" : pathOf("target", given["target"]);
    Scene scene;
    if (auto why = readWithoutLock([&] { return resolveScene(file, overrides, scene); })) {
        // Recognised by how resolveScene's message begins, so that the advice can name the Python
        // keyword. If that wording changed, the message would fall through to the general refusal
        // below, still an error but without the advice.
        if (why->rfind("no source image", 0) == 0) refuse("the scene file " + file + " names no source image; give source=.");
        if (why->rfind("no target image", 0) == 0) refuse("the scene file " + file + " names no target image; give target=.");
        refuse(*why);
    }
    if (auto why = checkSceneNumbers(scene)) refuse(*why);
    if (scene.grid)
        if (auto why = checkSolverSize(*scene.grid, scene.sigma)) refuse(*why);
    // Done before any picture is opened, so a picture that does not match what the scene recorded
    // stops the call here. It reads files, which is why it goes through readWithoutLock like the
    // loading itself.
    if (auto why = readWithoutLock([&] { return checkPictureDigests(scene); })) refuse(*why);
    const GridSize grid = scene.gridSize();
    const PictureFit fit = pictureFitOf(scene);
    const bool quiet = given.contains("quiet") && boolArg("quiet", given["quiet"]);
    ScenePictures pictures;
    std::string sourceName, targetName;
    // Both arms objects: with a py::str on one side the array was made
    // text, and its text opened as a path.
    const auto picture = [&](bool array, const char* key, const std::string& path) {
        return array ? py::object(given[key]) : py::object(py::str(path));
    };
    const std::optional<ColourMode> asked = colourArg(given);
    // A mode asked for in the call wins over the scene's, including "off". Without one the scene
    // decides, and a scene that says nothing runs without colour.
    const bool colour = asked ? *asked != ColourMode::Off : modesOf(scene).colour.value_or(ColourMode::Off) != ColourMode::Off;
    if (colour) {
        pictures.source = imageInColour("source", picture(sourceArray, "source", scene.sourcePath), grid, fit, quiet,
                                        &sourceName, pictures.sourceColour);
        pictures.target = imageInColour("target", picture(targetArray, "target", scene.targetPath), grid, fit, quiet,
                                        &targetName, pictures.targetColour);
        for (const TimedTarget& t : scene.laterTargets) {
            // Fresh for each target, so one picture's colours cannot be left over for the next.
            std::optional<ColourImage> later;
            pictures.laterTargets.push_back(imageInColour("target", py::str(t.picturePath), grid, fit, quiet, nullptr, later));
            // The two lists are matched by position, so a target without colours still gets an
            // empty entry; leaving it out would shift every later target's colours by one.
            pictures.laterTargetColours.push_back(later ? std::move(*later) : ColourImage{});
        }
    } else {
        pictures.source = imageFrom("source", picture(sourceArray, "source", scene.sourcePath), grid, fit, quiet,
                                    &sourceName);
        pictures.target = imageFrom("target", picture(targetArray, "target", scene.targetPath), grid, fit, quiet,
                                    &targetName);
        for (const TimedTarget& t : scene.laterTargets)
            pictures.laterTargets.push_back(imageFrom("target", py::str(t.picturePath), grid, fit, quiet));
    }
    return makeRun(scene, std::move(pictures), given, sourceName, targetName);
}

// A read-only array over the solver's own memory, rows of `stride` values;
// it keeps the Simulation alive for as long as it lives.
py::array view(const py::object& owner, const double* first, py::ssize_t rows, py::ssize_t columns,
               py::ssize_t rowStep) {
    const auto item = static_cast<py::ssize_t>(sizeof(double));
    // Strides are in bytes, so the row step, counted in values and possibly negative, is
    // multiplied by the item size. Giving an owner makes NumPy refer to the memory rather than
    // copy it, which holds only while the solver's vectors keep their storage.
    py::array a(py::dtype::of<double>(), {rows, columns}, {rowStep * item, item}, first, owner);
    // A write from Python would change the solver's state behind its back, between or even during
    // steps, so the flag is cleared before the array leaves.
    a.attr("setflags")("write"_a = false);
    return a;
}

// Works in stretches that end where the callback is due, each with the interpreter's lock released
// and busy held. All arguments are checked before the first step, so a bad one leaves the run as
// it was; an error, a Ctrl-C or a False from the callback later on keeps the steps already taken.
void step(const py::object& self, const py::handle& countArg, const py::object& firstOrderArg,
          const py::object& callback, const py::handle& everyArg) {
    Simulation& sim = of(self);
    const std::int64_t count = integerArg("count", countArg);
    if (count < 0) refuse("count must not be negative.");
    const std::int64_t every = integerArg("every", everyArg);
    if (every < 1) refuse("every must be 1 or more.");
    // The advection these steps take: the run's own, or first_order's.
    const bool ownAdvection = firstOrderArg.is_none();
    const bool firstOrder = !ownAdvection && boolArg("first_order", firstOrderArg);
    if (!callback.is_none() && !PyCallable_Check(callback.ptr()))
        wrongType("callback must be callable (got " + shown(callback) + ").");
    using Clock = std::chrono::steady_clock;
    // Counts the steps of this call, whereas run->done() counts those of the whole run, which is
    // what the messages report.
    std::int64_t done = 0;
    while (done < count) {
        // Up to the next call of the callback, without the interpreter's lock.
        const std::int64_t until = callback.is_none() ? count : std::min(count, done + every);
        bool interrupted = false;
        std::optional<std::string> diverged;
        {
            py::gil_scoped_release release;
            // Taken after the interpreter's lock is released, and the order matters: the loop
            // takes that lock back while it holds busy, so waiting for busy with the interpreter's
            // lock in hand could leave two threads waiting for each other.
            std::lock_guard<std::mutex> lock(sim.busy);
            auto lastCheck = Clock::now();
            for (; done < until; ++done) {
                if (ownAdvection) sim.run->step();
                else sim.run->step(firstOrder);
                // A run that blew up goes no further, as the renderer's
                // does: every later step would only spread the NaNs.
                if (!sim.run->densityFinite()) {
                    diverged = "the density became non-finite at step " + std::to_string(sim.run->done()) + "; " +
                               sim.run->divergenceHint();
                    ++done;
                    break;
                }
                // Ctrl-C ends a long call between two steps.
                if (Clock::now() - lastCheck > std::chrono::milliseconds(100)) {
                    // Signals can only be looked at with the interpreter's lock, and taking it is
                    // costly next to a step on a small grid, hence the 100 ms spacing. The
                    // exception that PyErr_CheckSignals sets belongs to this thread, so it
                    // survives releasing the lock again and is thrown after the block.
                    py::gil_scoped_acquire acquire;
                    if (PyErr_CheckSignals() != 0) {
                        interrupted = true;
                        ++done;
                        break;
                    }
                    lastCheck = Clock::now();
                }
            }
        }
        if (diverged) {
            PyErr_SetString(PyExc_FloatingPointError, diverged->c_str());
            throw py::error_already_set();
        }
        if (interrupted) throw py::error_already_set();
        if (!callback.is_none()) {
            // Called with busy free. The mutex is not recursive, so a callback that reads
            // metrics(), saves a frame or sets a target would wait for itself if the stretch still
            // held it.
            const py::object answer = callback(self);
            // False stops the call; the steps taken are kept.
            if (py::isinstance<py::bool_>(answer) && !answer.cast<bool>()) return;
        }
    }
}

// The three colour fields side by side, (N+2) x (N+2) x 3; None without colour.
py::object colourArray(Simulation& sim, bool ofTarget) {
    std::lock_guard<std::mutex> lock(sim.busy);
    const SmokeSolver& s = sim.solver();
    if (!s.carriesColour()) return py::none();
    // The solver keeps one plane per channel, but Python gets the three interleaved, so unlike the
    // density this cannot be a view and is filled value by value.
    const std::vector<double>* fields[3] = {ofTarget ? &s.targetColorR : &s.colorR, ofTarget ? &s.targetColorG : &s.colorG,
                                            ofTarget ? &s.targetColorB : &s.colorB};
    const auto across = static_cast<py::ssize_t>(s.width()) + 2, down = static_cast<py::ssize_t>(s.height()) + 2;
    py::array_t<double> out({down, across, py::ssize_t{3}});
    double* to = out.mutable_data();
    // The planes have the layout of density, ring included, so one index serves them all: cell k
    // goes to values 3k, 3k + 1 and 3k + 2.
    for (std::size_t k = 0; k < s.density.size(); ++k)
        for (int c = 0; c < 3; ++c) to[3 * k + static_cast<std::size_t>(c)] = (*fields[c])[k];
    out.attr("setflags")("write"_a = false);
    return py::object(out);
}

// Measures into plain C++ structures without the interpreter's lock and builds the dict once it is
// back, since Python objects may not be made without it. Holding busy for the whole measurement
// makes all the figures belong to the same step.
py::dict metrics(Simulation& sim) {
    FrameMetrics m;
    std::optional<ColourError> colour;
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(sim.busy);
        const SmokeSolver& s = sim.solver();
        m = measure(sim.run->done(), s.density, s.target, s.grid());
        if (reportsMotion(s.options()))
            measureMotion(m, s.sharpReport().flowMoved, s.sharpReport().gatheringMoved, s.sharpReport().startPeak,
                          s.density, s.target, s.grid());
        if (s.carriesColour())
            colour = measureColourError(s.density, {s.colorR, s.colorG, s.colorB}, s.target,
                                        {s.targetColorR, s.targetColorG, s.targetColorB}, s.grid());
    }
    py::dict d("step"_a = m.step, "mass"_a = m.mass, "min"_a = m.min, "max"_a = m.max, "l1"_a = m.l1, "l2"_a = m.l2);
    // These keys are present only when the solver's options report motion, so a script should test
    // for them rather than expect zeros.
    if (m.motion) {
        d["flow_moved"] = m.flowMoved;
        d["gathering_moved"] = m.gatheringMoved;
        d["haze"] = m.haze;
    }
    // With colour: the mean CIE76 between the smoke's colour and the
    // target's over the cells of the shape (the target at half its peak or
    // more), and its 95th percentile.
    if (colour) {
        d["color_error"] = colour->mean;
        d["color_error_p95"] = colour->p95;
    }
    return d;
}

// Sets one of vf, vd, vg, dt from the next step on, in place of its keyframes.
void setParameter(Simulation& sim, const char* name, const py::handle& value) {
    // Converted while the interpreter's lock is still held; after the release below, value must
    // not be touched.
    const double x = numberArg(name, value);
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(sim.busy);
    const SmokeSolver& s = sim.solver();
    // A throwaway scene with the solver's present values, so that checkSceneNumbers can judge the
    // new number together with the others it will run with. The run itself is untouched until the
    // check has passed.
    Scene scene;
    scene.N = s.N;
    if (!s.grid().isSquare()) scene.grid = s.grid();
    scene.sigma = s.sigma;
    scene.vf = s.vf;
    scene.vd = s.vd;
    scene.vg = s.vg;
    scene.dt = s.dt;
    const std::string which(name);
    // The last arm stands for dt, so any name other than the first three would set dt; the callers
    // pass only the four property names.
    double& slot = which == "vf" ? scene.vf : which == "vd" ? scene.vd : which == "vg" ? scene.vg : scene.dt;
    slot = x;
    std::optional<std::string> why = checkSceneNumbers(scene);
    // In the flow-driven mode dt has a further limit of its own, checked only if the general one
    // found nothing, so a single reason is reported.
    if (!why && which == "dt" && sim.run->settings().options.flowDriven()) why = checkArrivalDt(x);
    if (why) {
        py::gil_scoped_acquire acquire;
        refuse(*why);
    }
    // Exactly one of the four is filled and the other three are empty, so their keyframes go on.
    // Setting vd to 0.3 passes (none, 0.3, none, none).
    sim.run->holdParameters(which == "vf" ? std::optional(x) : std::nullopt, which == "vd" ? std::optional(x) : std::nullopt,
                            which == "vg" ? std::optional(x) : std::nullopt, which == "dt" ? std::optional(x) : std::nullopt);
}

template <class Change>
void changeOptions(Simulation& sim, Change&& change) {
    // change edits a copy of the options in force, so the modes that a setter does not mention
    // keep their values, and setOptions receives the complete set.
    SolverOptions options = sim.run->settings().options;
    change(options);
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(sim.busy);
    sim.run->setOptions(options);
}

void setTarget(Simulation& sim, const py::handle& picture, const py::handle& blendArg, bool quiet) {
    const std::int64_t blend = integerArg("blend", blendArg);
    if (blend < 0) refuse("blend must not be negative.");
    // The run's state keeps its steps as the solver's arrival plan does.
    if (blend > kLatestArrival) refuse("blend must be at most " + std::to_string(kLatestArrival) + " steps.");
    // The picture is read, checked and laid on the grid before busy is taken, so a slow file does
    // not hold up a step in another thread, and a bad one leaves the present target in place. The
    // fit is the scene's own.
    RawImage image = imageFrom("target", picture, sim.solver().grid(), pictureFitOf(sim.run->timeline().scene()), quiet);
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(sim.busy);
    sim.run->takeOver(std::move(image), blend, sim.firstTarget);
}

// Declared ahead because framesFor calls it and comes first.
void frameSize(const py::handle& size, int& width, int& height);

// The frames' size and filter for the simulation's grid: on N x N, size as
// given (512 when None) and the linear blend; on a W x H grid the grid's
// proportion (512 on the longer side when None, an int or one side of a
// "Wx"/"xH" text giving the other side from the grid) and the cubic filter.
FrameGrid framesFor(const Simulation& sim, const py::handle& size, int& width, int& height) {
    const SmokeSolver& s = sim.run->solver();
    // Tests whether the scene was given a width and height, not whether its sides are equal: a 64
    // x 64 grid asked for through width and height takes the second route, with the cubic filter.
    if (!sim.run->timeline().scene().grid) {
        if (size.is_none()) width = height = 512;
        else frameSize(size, width, height);
        return FrameGrid(s.grid(), FrameFilter::Linear);
    }
    std::string text;
    bool given = !size.is_none();
    if (given && isInteger(size)) {
        // The trailing x leaves the height open, so gridFrameSize derives it from the grid. On the
        // N x N route the same int means both sides.
        text = std::to_string(integerArg("size", size)) + "x";
    } else if (given && py::isinstance<py::str>(size)) {
        text = size.cast<std::string>();
    } else if (given) {
        // What is left is a tuple, or a wrong type that frameSize refuses. The pair becomes "WxH"
        // text so that gridFrameSize is the single judge of sizes on such a grid.
        frameSize(size, width, height);
        text = std::to_string(width) + "x" + std::to_string(height);
    }
    if (auto why = gridFrameSize(text, given, s.grid(), width, height)) refuse("size: " + *why);
    return FrameGrid(s.grid(), FrameFilter::Cubic);
}

// Reads a size that stands on its own: an int for both sides, a pair, or a text with both sides
// given. The two outputs are assigned one after the other, so after an error they are not to be
// used.
void frameSize(const py::handle& size, int& width, int& height) {
    auto side = [](const char* what, std::int64_t v) {
        if (v < 1 || v > 8192) refuse(std::string("size: the ") + what + " must be 1 to 8192.");
        return static_cast<int>(v);
    };
    if (isInteger(size)) {
        width = height = side("side", integerArg("size", size));
    } else if (py::isinstance<py::tuple>(size) && py::len(size) == 2) {
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(size);
        width = side("width", integerArg("size[0]", pair[0]));
        height = side("height", integerArg("size[1]", pair[1]));
    } else if (py::isinstance<py::str>(size)) {
        const std::string text = size.cast<std::string>();
        const std::size_t x = text.find_first_of("xX");
        try {
            std::size_t used = 0, usedH = 0;
            if (x == std::string::npos) throw std::invalid_argument("");
            width = side("width", std::stoll(text.substr(0, x), &used));
            height = side("height", std::stoll(text.substr(x + 1), &usedH));
            // stoll stops quietly at the first character that is no digit, so the counts it
            // reports must cover both halves. "640x480" has its x at 3 and uses 3 and 3
            // characters, which matches; "640x48a" uses 2 of 3 and is refused.
            if (used != x || usedH != text.size() - x - 1) throw std::invalid_argument("");
        } catch (const std::logic_error&) {
            refuse("size must be \"WxH\", (width, height) or one side (got '" + text + "').");
        }
    } else {
        wrongType("size must be an int, a (width, height) tuple or \"WxH\" (got " + shown(size) + ").");
    }
}

// None gives white. A text goes to parseColour; a tuple must have exactly three integers from 0 to
// 255, so fractions such as (1.0, 0.5, 0.0) are refused rather than scaled. Lists are not taken.
Colour colourOf(const py::handle& given) {
    if (given.is_none()) return Colour{255, 255, 255};
    if (py::isinstance<py::str>(given)) {
        const auto colour = parseColour(given.cast<std::string>());
        if (!colour) refuse("color must be six hex digits such as \"ff8000\" or \"#ff8000\", or (r, g, b).");
        return *colour;
    }
    if (py::isinstance<py::tuple>(given) && py::len(given) == 3) {
        const py::tuple t = py::reinterpret_borrow<py::tuple>(given);
        std::uint8_t c[3];
        for (int k = 0; k < 3; ++k) {
            const std::int64_t v = integerArg("color", t[k]);
            if (v < 0 || v > 255) refuse("color levels must be 0 to 255.");
            c[k] = static_cast<std::uint8_t>(v);
        }
        return Colour{c[0], c[1], c[2]};
    }
    wrongType("color must be a str such as \"#ff8000\" or an (r, g, b) tuple (got " + shown(given) + ").");
}

void saveFrame(Simulation& sim, const py::handle& pathArg, const py::handle& formatArg, const py::handle& sizeArg,
               const py::handle& colourArg, const py::handle& alphaArg, const py::handle& exposureGiven) {
    // All the arguments are turned into C++ values before the lock is released, and every mistake
    // in them is raised before anything is written.
    const Exposure exposure = exposureArg(exposureGiven);
    const std::string path = pathOf("path", pathArg);
    const std::optional<std::string> given =
        formatArg.is_none() ? std::nullopt : std::optional<std::string>(textArg("format", formatArg));
    if (given && *given != "png" && *given != "png16" && *given != "exr")
        refuse("format must be \"png\", \"png16\" or \"exr\" (got \"" + *given + "\").");
    {
        std::error_code ec;
        // Tested ahead of the extension, so that a folder, which usually has none, is reported as
        // a folder and not as a path with the wrong ending. Errors from the file system are
        // ignored here; writing will meet them again.
        if (std::filesystem::is_directory(path, ec)) refuse("cannot write the frame: " + path + " is a folder, not a file.");
    }
    // The name says the format, as a frame name does for nebrix-render: an
    // OpenEXR file named .png (or the other way round) misleads every
    // program that opens it by its name.
    const std::string extension = extensionOf(path);
    if (!given && extension != ".png" && extension != ".exr")
        refuse("path must end in .png or .exr, which says the format (got '" + path + "').");
    // An extension alone never chooses 16 bits: "a.png" is 8-bit PNG unless the format says
    // "png16". With format "png16" and path "a.exr" the wanted ending is .png and the call is
    // refused.
    const std::string format = given.value_or(extension == ".exr" ? "exr" : "png");
    const std::string wanted = format == "exr" ? ".exr" : ".png";
    if (extension != wanted)
        refuse("path must end in " + wanted + " for format \"" + format + "\" (got '" + path + "').");
    int width = 0, height = 0;
    const FrameGrid frameGrid = framesFor(sim, sizeArg, width, height);
    FrameLook look;
    look.colour = colourOf(colourArg);
    // OpenEXR frames always carry their alpha, as the renderer's do.
    look.alpha = boolArg("alpha", alphaArg) || format == "exr";
    std::optional<std::string> failed;
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(sim.busy);
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) failed = path + " is a folder, not a file.";
        else failed = checkWritable(path);
        if (!failed) {
            const SmokeSolver& s = sim.solver();
            FrameWriting writing;
            writing.format = format == "png" ? FrameFormat::Png : format == "png16" ? FrameFormat::Png16 : FrameFormat::Exr;
            writing.look = look;
            std::vector<ExrAttribute> attributes;
            if (writing.format == FrameFormat::Exr) {
                // The pictures as the frame's folder reaches them, as the
                // renderer names them beside its frames.
                const std::string folder = std::filesystem::path(path).parent_path().string();
                const std::string here = folder.empty() ? "." : folder;
                auto named = [&](const std::string& picture) {
                    // A name that begins with "<" stands for an array and an empty one for no
                    // name; neither is a path, so both are passed on as they are instead of being
                    // made relative to the folder.
                    return picture.empty() || picture.front() == '<' ? picture : pathFrom(here, picture);
                };
                // Read from the solver under the same lock as the density, so the attributes
                // describe the very step that the frame shows. The height is 0 for a scene without
                // a width and height, where N says it all.
                const FrameOrigin origin{sim.run->done(), s.N, s.vf, s.vd, s.vg, s.sigma, s.dt,
                                         named(sim.sourceName), named(sim.targetName), s.options(),
                                         sim.run->settings().firstOrder,
                                         sim.run->timeline().scene().grid ? s.height() : 0};
                attributes = frameAttributes(origin);
            }
            std::string bytes;
            // As the renderer's outputs expose a frame.
            const bool forms = s.options().gathering == GatheringMode::Sharp || s.options().flowDriven();
            const double level = exposureLevel(exposure, s.target, s.grid(), forms);
            failed = encodeFrame(writing, level == 1.0 ? s.density : exposed(s.density, level), frameGrid, width,
                                 height, attributes, defaultExrSettings(), bytes);
            if (failed) *failed += " for " + path;
            else failed = writeFileAtomically(path, bytes);
        }
    }
    if (failed) throw py::value_error("cannot write the frame: " + *failed);
}

// The run goes on `steps` steps, writing what nebrix-render's --out,
// --video and --metrics write for the same scene and steps: a frame now,
// one every `every` steps and one at the end, through the same outputs.
void render(const py::object& self, const py::handle& outArg, const py::handle& stepsArg, const py::handle& everyArg,
            const py::handle& formatArg, const py::handle& videoArg, const py::handle& metricsArg,
            const py::object& callback, const py::handle& sizeArg, const py::handle& overwriteArg,
            const py::handle& fpsArg, const py::handle& exposureArg_) {
    Simulation& sim = of(self);
    // every and fps are read before steps because a length in frames or seconds can only be turned
    // into steps with them.
    const std::int64_t every = integerArg("every", everyArg);
    if (every < 1) refuse("every must be 1 or more.");
    std::optional<std::int64_t> fps;
    if (!fpsArg.is_none()) {
        fps = integerArg("fps", fpsArg);
        if (*fps < 1 || *fps > 240) refuse("fps must be 1 to 240.");
    }
    const std::int64_t steps = timeArg("steps", stepsArg, every, fps);
    if (steps < 0) refuse("steps must not be negative.");
    const Exposure exposure = exposureArg(exposureArg_);
    if (!callback.is_none() && !PyCallable_Check(callback.ptr()))
        wrongType("callback must be callable (got " + shown(callback) + ").");
    // Declared before outputs below and therefore destroyed after it, also when the callback
    // throws and the function is left early.
    auto plan = std::make_unique<OutputsPlan>();
    OutputsPlan& o = *plan;
    if (!outArg.is_none()) o.framesFolder = pathOf("out", outArg);
    if (!videoArg.is_none()) o.videoPath = pathOf("video", videoArg);
    if (!metricsArg.is_none()) o.metricsPath = pathOf("metrics", metricsArg);
    if (o.framesFolder.empty() && o.videoPath.empty() && o.metricsPath.empty())
        refuse("render() writes into out, video or metrics; give at least one.");
    FrameOptions frameOptions;
    if (!formatArg.is_none()) {
        frameOptions.format = textArg("format", formatArg);
        // The format applies to the frames in the folder alone, as a video's own name decides its
        // kind. It is refused without out rather than ignored.
        if (o.framesFolder.empty()) refuse("format shapes the frames of out; give out.");
    }
    if (auto why = resolveFrameWriting(frameOptions, o.frames)) refuse(*why);
    if (!o.videoPath.empty() && !videoFormatOf(o.videoPath))
        refuse("video must name an .mp4, .webm, .mov or .gif file (got '" + o.videoPath + "').");
    o.filter = framesFor(sim, sizeArg, o.width, o.height).filter;
    const bool overwrite = boolArg("overwrite", overwriteArg);
    o.plotPath = plotBesideMetrics(o.metricsPath);
    o.steps = steps;
    o.every = every;
    if (fps) o.fps = static_cast<int>(*fps);
    o.exposure = exposure;
    // Counts the frame before the first step, one per full interval and one at the end. With steps
    // 25 and every 10 the loop below writes after 0, 10, 20 and 25 steps, four frames. The loop
    // and this count must agree.
    const unsigned long long frames = framesOfRun(steps, every);
    // Names have six digits, so 1000000 frames use 000000 to 999999. The limit does not apply to a
    // video or a table alone.
    if (!o.framesFolder.empty() && frames > 1000000ULL)
        refuse("the run would write " + std::to_string(frames) + " frames; at most 1000000 fit the frame names "
               "(raise every).");
    o.frameCount = static_cast<long long>(frames);
    o.wantsPictures = !o.framesFolder.empty() || !o.videoPath.empty();
    o.wantsMetrics = !o.metricsPath.empty() || !o.plotPath.empty();

    std::optional<std::string> failed;
    bool diverged = false, interrupted = false;
    long long divergedAt = 0;
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(sim.busy);
        const SmokeSolver& s = sim.solver();
        // The scene handed to the outputs starts as the run's own and then takes the numbers the
        // solver holds now, which differ from the file's once a keyframe has passed or a property
        // was set from Python.
        o.scene = sim.run->timeline().scene();
        o.scene.N = s.N;
        if (o.scene.grid) o.scene.grid = s.grid();
        o.scene.vf = s.vf;
        o.scene.vd = s.vd;
        o.scene.vg = s.vg;
        o.scene.sigma = s.sigma;
        o.scene.dt = s.dt;
        o.scene.sourcePath = sim.sourceName;
        o.scene.targetPath = sim.targetName;
        o.modes = s.options();
        o.firstOrder = sim.run->settings().firstOrder;
        auto given = [](const std::string& name) { return name.empty() || name.front() == '<' ? std::string() : name; };
        failed = checkOutputFiles({{"video", o.videoPath}, {"metrics", o.metricsPath}, {"the metrics' plot", o.plotPath}},
                                  {{"the source picture", given(sim.sourceName)},
                                   {"the target picture", given(sim.targetName)}},
                                  overwrite, false, o);
    }
    // Raised before Outputs is created or a step taken, so a refusal here leaves the run where it
    // was.
    if (failed) refuse(*failed);

    using Clock = std::chrono::steady_clock;
    std::unique_ptr<Outputs> outputs;
    std::optional<std::string> outputFailure;
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(sim.busy);
        outputs = std::make_unique<Outputs>(o, sim.solver());
        outputFailure = outputs->open();
        // The frame of the present state, written before any step. With steps 0 it is the only
        // one, as the loop is not entered.
        if (!outputFailure) outputFailure = outputs->frame(sim.run->done());
    }
    std::int64_t done = 0;
    bool stoppedByCallback = false;
    // Each pass covers one interval and then calls the callback, in the rhythm of step(). The
    // frame for the interval is handed over before the callback sees the run, and busy is free
    // while it is called.
    while (!outputFailure && !diverged && !interrupted && !stoppedByCallback && done < steps) {
        const std::int64_t until = std::min<std::int64_t>(steps, done + every);
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(sim.busy);
            auto lastCheck = Clock::now();
            while (done < until && !outputFailure) {
                sim.run->step();
                ++done;
                // The density is scanned after each step and before the frame, so a field with a
                // NaN or an infinity is never drawn; the run stops at the first bad step even if
                // no frame was due there.
                for (double d : sim.solver().density)
                    if (!std::isfinite(d)) {
                        diverged = true;
                        break;
                    }
                if (diverged) {
                    divergedAt = sim.run->done();
                    break;
                }
                // The second condition writes the last frame when steps is not a multiple of
                // every. When it is one, both hold and the frame is still written once.
                if (done % every == 0 || done == steps) outputFailure = outputs->frame(sim.run->done());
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
        if (outputFailure || diverged || interrupted) break;
        if (!callback.is_none()) {
            const py::object answer = callback(self);
            if (py::isinstance<py::bool_>(answer) && !answer.cast<bool>()) stoppedByCallback = true;
        }
    }
    std::vector<std::string> failures;
    std::optional<std::string> note;
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(sim.busy);
        // drain may report a failure that no earlier frame() call returned, so it has to come
        // before the decision on the video in the next line.
        if (!outputFailure) outputFailure = outputs->drain();
        // A video is abandoned after a failure or a Ctrl-C. A run that diverged or was stopped by
        // its callback has whole frames up to that point, so its video goes on to finish().
        if (outputFailure || interrupted) outputs->abandonVideo();
        failures = outputs->finish();
        // Runs after finish(), because what happens to an earlier run's frames depends on whether
        // everything, the closing included, went well.
        note = outputs->settleEarlierFrames(outputFailure.has_value() || !failures.empty());
        outputs.reset();
    }
    // The order sets which error the caller sees: Ctrl-C first, then a failed output, then
    // divergence. The outputs have been closed by then in all three cases. A failure to write is a
    // RuntimeError, unlike the ValueErrors for arguments.
    if (interrupted) throw py::error_already_set();
    if (outputFailure) failures.insert(failures.begin(), *outputFailure);
    if (!failures.empty()) {
        std::string text = "cannot write the outputs: " + failures.front();
        if (note) text += " " + *note;
        throw std::runtime_error(text);
    }
    if (diverged)
        throw py::value_error("the density became non-finite at step " + std::to_string(divergedAt) +
                              "; the outputs hold the frames up to the step before.");
}

// Collects the run under busy, so the state belongs to one step even when another thread is
// stepping. The bytes object is made afterwards, with the interpreter's lock back.
py::bytes stateOf(Simulation& sim) {
    std::string bytes;
    std::optional<std::string> failed;
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(sim.busy);
        CheckpointFile c;
        c.sceneSha256 = sha256OfBytes(formatSceneToml(sim.run->timeline().scene()));
        c.programVersion = kProgram;
        sim.run->saveRun(c);
        // saveRun stores the run; these three entries are what the Simulation keeps besides it,
        // and fromState reads them back under the same keys. A new field of Simulation that
        // matters after loading needs an entry here and there.
        c.doubles["first_target"] = sim.firstTarget;
        c.bytes["source_name"] = sim.sourceName;
        c.bytes["target_name"] = sim.targetName;
        failed = formatCheckpoint(c, bytes);
    }
    if (failed) refuse(*failed);
    return py::bytes(bytes);
}

// The reverse of stateOf, also used by pickle. It builds a whole new Simulation and returns it
// only when every part was found, so a damaged state gives an error and no half-filled object.
std::unique_ptr<Simulation> fromState(const py::handle& state) {
    if (!py::isinstance<py::bytes>(state) && !py::isinstance<py::bytearray>(state) &&
        !py::isinstance<py::memoryview>(state))
        wrongType("from_state takes the bytes state() gave (got " + shown(state) + ").");
    // bytes(), not pybind11's conversion, which takes bytes alone.
    const auto copied = py::reinterpret_steal<py::object>(PyBytes_FromObject(state.ptr()));
    if (!copied) throw py::error_already_set();
    const std::string bytes = copied.cast<std::string>();
    auto sim = std::make_unique<Simulation>();
    std::optional<std::string> failed;
    {
        py::gil_scoped_release release;
        CheckpointFile c;
        failed = parseCheckpoint(bytes, c, "the state", "the state");
        // An exact match is asked for, before any of the run is loaded: the promise is to step on
        // to the bit, and another version's steps may differ.
        if (!failed && c.programVersion != kProgram)
            failed = "the state was made by " + c.programVersion + "; this is " + kProgram +
                     ", whose steps may differ. Run the scene again from the start.";
        if (!failed) {
            try {
                failed = SceneRun::loadRun(c, sim->run);
            } catch (const std::invalid_argument& e) {
                failed = e.what();
            }
        }
        if (!failed) {
            const auto first = c.doubles.find("first_target");
            const std::size_t cells = static_cast<std::size_t>(sim->solver().grid().cells());
            // The saved field must have one value per interior cell of the grid just loaded, 4096
            // on 64 x 64. It is measured against the loaded solver, which is why it comes after
            // loadRun.
            if (first == c.doubles.end() || first->second.size() != cells) failed = "it holds no first target";
            else sim->firstTarget = first->second;
            // A missing name becomes an empty string here, which save_frame and render() treat as
            // having no picture file.
            sim->sourceName = c.bytes["source_name"];
            sim->targetName = c.bytes["target_name"];
        }
    }
    if (failed) refuse("the state is not one of a simulation: " + *failed);
    return sim;
}

// Reads the picture as imageFrom does for a run, always stretched to the square and with the
// raw-file warning off. Arrays are refused, although imageFrom would take them, since this is
// about reading files.
py::array pictureLevels(const py::object& path, const py::handle& NArg) {
    const std::int64_t N = integerArg("N", NArg);
    if (N < 1 || N > kMaxN) refuse("N must be 1 to " + std::to_string(kMaxN) + ".");
    if (!isPath(path)) wrongType("import_picture takes a path (str or os.PathLike).");
    const RawImage image = imageFrom("picture", path, GridSize::square(static_cast<std::int32_t>(N)), PictureFit::Stretch, true);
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
        "Target-driven smoke in two dimensions: the scenes and solver of nebrix-render, with the fields as NumPy "
        "arrays.";
    m.attr("__version__") = kVersion;
    // PyErr_NewExceptionWithDoc returns a new reference, which is taken over without adding one.
    // The class derives from UserWarning, so it is shown by default and can be filtered by its own
    // name; warnRaw looks it up under this attribute.
    m.attr("RawPictureWarning") = py::reinterpret_steal<py::object>(
        PyErr_NewExceptionWithDoc("nebrix.RawPictureWarning",
                                  "A picture file did not open like a PNG, JPEG, PGM/PPM, TIFF or OpenEXR picture "
                                  "and is read as raw levels, byte for byte.",
                                  PyExc_UserWarning, nullptr));

    py::class_<Simulation>(m, "Simulation",
                           "A running scene. Its fields are read-only NumPy views of the solver's arrays: they "
                           "change as it steps, and copying one (numpy.array(sim.density)) keeps a frame. Keyframes "
                           "and later targets of its scene apply as step() goes, as in nebrix-render.")
        .def(py::init(&newSimulation),
             "Simulation(*, N=64, width=None, height=None, fit=None, vf=1.0, vd=0.5, vg=0.0, sigma=1.5, dt=0.001, "
             "source, target, threads=1, "
             "first_order=False, gathering='literal', gathering_reach=None, gathering_ramp=None, pressure=None, "
             "limiter=None, arrive=None, quiet=False)\n\n"
             "source and target: a path (raw, PNG, PGM/PPM, JPEG, TIFF or OpenEXR, read as nebrix-render reads it) "
             "or an N x N array of levels 0 to 255, row 0 at the top. width and height (both, not with N) make a "
             "grid of W x H square cells: arrays are then H x W, and a picture whose proportion differs from the "
             "grid's is laid on it as fit says: \"contain\" (the default with a grid), \"cover\" or \"stretch\" "
             "(the default on N x N). threads (1 to 64) never changes the results. "
             "gathering, gathering_reach, gathering_ramp, pressure and limiter choose the solver's opt-in modes as "
             "nebrix-render's --gathering, --gathering-reach, --gathering-ramp, --pressure and --limiter do; arrive, "
             "as --arrive, makes the sharp mode flow-driven with the target formed by that step. A "
             "file read as raw levels gives a RawPictureWarning unless quiet.")
        .def_static("from_scene", &fromScene, "path"_a,
                    "from_scene(path, **overrides)\n\n"
                    "A simulation of a scene file: a TOML scene (.toml, such as the scene.toml nebrix-render "
                    "writes) with its keyframes, targets and modes, or a .cfg file. Relative paths are taken from "
                    "the file's folder. The keyword arguments of Simulation() override the file as "
                    "nebrix-render's options do: a number replaces that parameter's keyframes, a target replaces "
                    "all the targets, a source or target may be an array.")
        .def_static("from_state", &fromState, "state"_a,
                    "The simulation state() gave, to the bit: it steps on as the original would.")
        .def("state", &stateOf,
             "The whole simulation (fields, keyframes, targets, modes, steps taken) as bytes of nebrix-render's "
             "checkpoint format; pickle and copy.deepcopy go through it.")
        .def(py::pickle([](const py::object& self) { return stateOf(of(self)); },
                        [](const py::bytes& state) { return fromState(state); }))
        .def("step", &step, "count"_a = 1, "first_order"_a = py::none(), "callback"_a = py::none(), "every"_a = 1,
             "Advances count time steps, as nebrix-render does, without holding the interpreter's lock. "
             "first_order overrides the run's advection for these steps. callback(sim) is called after every "
             "`every` steps and after the last; when it returns False the call stops there.")
        .def("set_target", [](Simulation& s, const py::handle& picture, const py::handle& blend,
                              const py::handle& quiet) { setTarget(s, picture, blend, boolArg("quiet", quiet)); },
             "picture"_a, "blend"_a = 0, "quiet"_a = false,
             "A new target (a path or an N x N array) takes over from the next step, blending in over blend steps "
             "from the latest target that has begun; targets the scene planned from now on are dropped.")
        .def("save_frame", &saveFrame, "path"_a, "format"_a = py::none(), "size"_a = py::none(), "color"_a = py::none(),
             "alpha"_a = false, "exposure"_a = py::none(),
             "Writes the density as nebrix-render writes a frame: format \"png\" (8 bits), \"png16\" or \"exr\" "
             "(floats, premultiplied alpha), by default the one path's extension (.png or .exr) names, which "
             "must agree with a format given; size one side, (width, height) or \"WxH\"; color \"#rrggbb\" or "
             "(r, g, b); alpha a transparent background (always with exr); exposure the density shown as full "
             "white, as render()'s.")
        .def("render", &render, "out"_a = py::none(), "steps"_a, "every"_a = 10, "format"_a = py::none(),
             "video"_a = py::none(), "metrics"_a = py::none(), "callback"_a = py::none(), "size"_a = py::none(),
             "overwrite"_a = false, "fps"_a = py::none(), "exposure"_a = py::none(),
             "Steps the run `steps` steps (an int, or a str: \"240f\", the step of frame 240 at one frame every "
             "`every` steps, or \"10s\" at fps frames per second) and writes what nebrix-render writes with --out, --video and --metrics, "
             "byte for byte: into the folder out a frame now, one every `every` steps and one at the end "
             "(frame_000000.png, ...; format \"png\", \"png16\" or \"exr\"), the video (.mp4, .webm, .mov "
             "or .gif) and the metrics table with its plot beside it. size is the frames' \"WxH\". An earlier "
             "run's frames in out are replaced only with overwrite=True. callback(sim) is called as step() calls "
             "it, after every `every` steps; returning False stops the run, with the outputs finished there. "
             "fps: the video's frame rate (default 30); exposure: the density shown as full white, \"target\" "
             "(the target's level), \"auto\" or a number (default 1), as nebrix-render's --exposure.")
        .def_property_readonly(
            "density",
            [](const py::object& self) {
                const SmokeSolver& s = of(self).solver();
                // Rows are counted with the ring, and the row step equals the row's length, so
                // there are no gaps. On a grid 3 wide and 2 high the array is 4 x 5 and density[j,
                // i] is value 5j + i.
                const Index across = Index{s.width()} + 2, down = Index{s.height()} + 2;
                return view(self, s.density.data(), down, across, across);
            },
            "The (N+2) x (N+2) densities with the boundary ring ((H+2) x (W+2) on a W x H grid): density[j, i] is "
            "cell (i, j), row j = 0 the bottom ring, so the picture is upside down; interior() gives it upright.")
        .def_property_readonly(
            "color",
            [](const py::object& self) { return colourArray(of(self), false); },
            "With colors on: the smoke's colour, (N+2) x (N+2) x 3 float64, premultiplied linear RGB (density times "
            "colour) laid out as density; a copy taken now. None without colour.")
        .def_property_readonly(
            "target_color",
            [](const py::object& self) { return colourArray(of(self), true); },
            "With colors on: the target's colour as the solver holds it, premultiplied by target, laid out as "
            "color. None without colour.")
        .def_property_readonly(
            "target",
            [](const py::object& self) {
                const SmokeSolver& s = of(self).solver();
                const Index across = Index{s.width()} + 2, down = Index{s.height()} + 2;
                return view(self, s.target.data(), down, across, across);
            },
            "The target densities after mass equalisation, laid out like density.")
        .def_property_readonly(
            "u",
            [](const py::object& self) {
                const SmokeSolver& s = of(self).solver();
                // Cells across with their ring have one more face than there are columns, so the
                // row length here is width + 3 and not density's width + 2. On a 3 x 2 grid u is 4
                // x 6.
                return view(self, s.u.data(), Index{s.height()} + 2, Index{s.width()} + 3, Index{s.width()} + 3);
            },
            "x-velocities, (N+2) x (N+3): u[j, i] is on the face between cells i-1 and i of row j.")
        .def_property_readonly(
            "v",
            [](const py::object& self) {
                const SmokeSolver& s = of(self).solver();
                // Here the extra face is in the rows and the row length is that of density. On a 3
                // x 2 grid v is 5 x 5.
                return view(self, s.v.data(), Index{s.height()} + 3, Index{s.width()} + 2, Index{s.width()} + 2);
            },
            "y-velocities, (N+3) x (N+2): v[j, i] is on the face between rows j-1 and j of column i.")
        .def(
            "interior",
            [](const py::object& self) {
                const SmokeSolver& s = of(self).solver();
                // n is the length of a stored row with its two ring cells, which is the distance
                // between rows although only W values of each are shown.
                const Index W = s.width(), H = s.height(), n = W + 2;
                // Row 0 is grid row H, the top of the picture: a negative row step.
                const double* top = W > 0 && H > 0 ? s.density.data() + 1 + H * n : s.density.data();
                return view(self, top, H, W, -n);
            },
            "The N x N interior of density, top row first, as the frames, the raw pictures and the .npy "
            "dumps lay it out (a view, not a copy).")
        .def("metrics", &metrics,
             "step, mass, min, max, l1 and l2 over the interior, as nebrix-render's --metrics table has them; "
             "with an opt-in mode also flow_moved, gathering_moved and haze.")
        .def_property_readonly(
            "arrive",
            [](Simulation& s) -> py::object {
                const SolverOptions& o = s.run->settings().options;
                return o.flowDriven() ? py::object(py::int_(o.arrive)) : py::object(py::none());
            },
            "The first target's arrival step in the flow-driven mode, or None.")
        .def_property_readonly("steps", [](Simulation& s) { return s.run->done(); }, "Time steps taken so far.")
        .def_property_readonly("N", [](Simulation& s) { return s.solver().N; })
        .def_property_readonly("width", [](Simulation& s) { return s.solver().width(); },
                               "Cells across the grid (N on a square one).")
        .def_property_readonly("height", [](Simulation& s) { return s.solver().height(); },
                               "Cells down the grid (N on a square one).")
        .def_property("vf", [](Simulation& s) { return s.solver().vf; },
                      [](Simulation& s, const py::handle& v) { setParameter(s, "vf", v); },
                      "Driving-force weight now; set, it holds from the next step on in place of its keyframes.")
        .def_property("vd", [](Simulation& s) { return s.solver().vd; },
                      [](Simulation& s, const py::handle& v) { setParameter(s, "vd", v); },
                      "Momentum-attenuation weight now; set, it holds in place of its keyframes.")
        .def_property("vg", [](Simulation& s) { return s.solver().vg; },
                      [](Simulation& s, const py::handle& v) { setParameter(s, "vg", v); },
                      "Gathering weight now; set, it holds in place of its keyframes.")
        .def_property_readonly("sigma", [](Simulation& s) { return s.solver().sigma; },
                               "Blur width in cells (fixed for a simulation).")
        .def_property("dt", [](Simulation& s) { return s.solver().dt; },
                      [](Simulation& s, const py::handle& v) { setParameter(s, "dt", v); },
                      "Time step now; set, it holds in place of its keyframes.")
        .def_property_readonly("threads", [](Simulation& s) { return s.solver().threads(); })
        .def_property_readonly("first_order", [](Simulation& s) { return s.run->settings().firstOrder; })
        .def_property(
            "gathering", [](Simulation& s) { return word(s.run->settings().options.gathering); },
            [](Simulation& s, const py::handle& v) {
                // The word is checked before changeOptions is called, so a bad one raises with the
                // options untouched. The other mode setters follow the same order.
                const GatheringMode mode = gatheringWord(textArg("gathering", v));
                changeOptions(s, [&](SolverOptions& o) { o.gathering = mode; });
            },
            "\"literal\" or \"sharp\"; set, from the next step on (the other modes stay as they are).")
        .def_property(
            "gathering_reach", [](Simulation& s) { return s.run->settings().options.reach; },
            [](Simulation& s, const py::handle& v) {
                const double reach = reachValue(numberArg("gathering_reach", v));
                changeOptions(s, [&](SolverOptions& o) { o.reach = reach; });
            })
        .def_property(
            "gathering_ramp", [](Simulation& s) { return s.run->settings().options.gatheringRamp; },
            [](Simulation& s, const py::handle& v) {
                const long long ramp = rampValue(integerArg("gathering_ramp", v));
                changeOptions(s, [&](SolverOptions& o) { o.gatheringRamp = ramp; });
            })
        .def_property(
            "pressure", [](Simulation& s) { return word(s.run->settings().options.pressure); },
            [](Simulation& s, const py::handle& v) {
                const PressureMode mode = pressureWord(textArg("pressure", v));
                changeOptions(s, [&](SolverOptions& o) { o.pressure = mode; });
            })
        .def_property(
            "limiter", [](Simulation& s) { return word(s.run->settings().options.limiter); },
            [](Simulation& s, const py::handle& v) {
                const LimiterMode mode = limiterWord(textArg("limiter", v));
                changeOptions(s, [&](SolverOptions& o) { o.limiter = mode; });
            })
        .def("__repr__", [](Simulation& s) {
            std::ostringstream text;
            // Keeps the decimal point a point whatever locale the process has set, so the numbers
            // read like Python's. They have the stream's default six digits, so 0.123456789
            // appears as 0.123457.
            text.imbue(std::locale::classic());
            const SmokeSolver& v = s.solver();
            // Shows the run in the terms in which it was asked for: width and height when the
            // scene has a grid, even a square one, and N otherwise.
            if (s.run->timeline().scene().grid) text << "nebrix.Simulation(width=" << v.width() << ", height=" << v.height();
            else text << "nebrix.Simulation(N=" << v.N;
            text << ", vf=" << v.vf << ", vd=" << v.vd << ", vg=" << v.vg
                 << ", sigma=" << v.sigma << ", dt=" << v.dt << ", steps=" << s.run->done() << ")";
            return text.str();
        });

    m.def("import_picture", &pictureLevels, "path"_a, "N"_a,
          "The N x N levels (uint8, row 0 at the top) that nebrix-render hands the solver for this picture or "
          "raw file.");
}
