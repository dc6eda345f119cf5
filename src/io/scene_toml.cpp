/*
 * Turns a scene's TOML text into a Scene and a Scene back into TOML. Loading reads the file up to
 * a size limit, parses it and hands the root table to a Reader, which walks the keys, checks types
 * and ranges, and stores values in the caller's Scene as it goes. The first failed check is thrown
 * inside the Reader and comes back as a message. The frame clock and the step bound are settled
 * before the other keys, because times and keyframes are judged by them. Saving builds the whole
 * text in memory, then passes it to an atomic file write.
 */
#include "nebrix/io/scene_toml.hpp"

#include <toml++/toml.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <sstream>

#include "nebrix/core/grid_text.hpp"
#include "nebrix/core/time_value.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/input_file.hpp"

namespace nebrix {

namespace {

// Reader needs both of these for its messages and for exposure(), while their definitions come
// after it.
std::string formatNumber(double x);
std::string quoted(const std::string& s);

// A scene file is a page of text; anything far larger is not one.
constexpr std::size_t kMaxSceneBytes = std::size_t{1} << 20;

// Where a check failed: the file, the line and the key, then why.
class Reader {
public:
    // name and scene are kept as references, so both must outlive the Reader; readSceneToml makes
    // one for the length of a single call.
    Reader(const std::string& name, Scene& scene, std::optional<std::int64_t> runSteps, const SceneClock& clock)
        : name_(name), scene_(scene), runSteps_(runSteps), given_(clock) {}

    std::optional<std::string> read(const toml::table& root);

private:
    // Carries a finished message out of the nested key handlers: fail() throws it and read()
    // catches it.
    struct Failure {
        std::string message;
    };

    [[noreturn]] void fail(const toml::node& node, const std::string& key, const std::string& why) const {
        throw Failure{name_ + ":" + std::to_string(node.source().begin.line) + ": " + key + ": " + why};
    }

    // Both bounds are inclusive. Callers that narrow the result choose high to fit the smaller
    // type: threads passes 64 and N the largest int32, so their casts lose nothing.
    std::int64_t integer(const toml::node& node, const std::string& key, std::int64_t low, std::int64_t high) const {
        const auto* v = node.as_integer();
        if (v == nullptr) fail(node, key, std::string("must be an integer, not ") + typeName(node) + ".");
        const std::int64_t x = v->get();
        if (x < low || x > high)
            fail(node, key, "must be " + std::to_string(low) + " to " + std::to_string(high) + " (got " +
                                std::to_string(x) + ").");
        return x;
    }

    // A step: an integer, or a string in steps, frames ("120f") or seconds
    // ("5s") on the run's frame clock; written keeps the string when it is
    // not an integer.
    std::int64_t time(const toml::node& node, const std::string& key, std::int64_t low, std::string& written) const {
        // Only the type's own limit applies here; where a step must also lie within the run, the
        // caller checks that afterwards.
        constexpr std::int64_t high = std::numeric_limits<std::int64_t>::max();
        if (node.as_string() == nullptr) {
            if (node.as_integer() == nullptr)
                fail(node, key, std::string("must be an integer or a time such as \"120f\" or \"5s\", not ") +
                                    typeName(node) + ".");
            written.clear();
            return integer(node, key, low, high);
        }
        TimeValue value;
        std::int64_t steps = 0;
        if (auto why = parseTimeValue(node.as_string()->get(), value)) fail(node, key, *why + ".");
        if (auto why = stepsOf(value, clock_, steps)) fail(node, key, *why + ".");
        // The range applies to the converted steps, not to the number in the text, so the message
        // shows both the text and the step it came to.
        if (steps < low)
            fail(node, key, "must be " + std::to_string(low) + " to " + std::to_string(high) + " steps (got " +
                                "\"" + value.text + "\"" + ", step " + std::to_string(steps) + ").");
        // A string given in plain steps says no more than the integer does, so it is not kept.
        // Frames and seconds keep their text, which formatSceneToml later adds as a comment.
        written = value.unit == TimeValue::Unit::Steps ? std::string() : value.text;
        return steps;
    }

    // Integers are numbers too: "vf = 3" means 3.0.
    double number(const toml::node& node, const std::string& key) const {
        double x = 0.0;
        if (const auto* i = node.as_integer()) x = static_cast<double>(i->get());
        else if (const auto* f = node.as_floating_point()) x = f->get();
        else fail(node, key, std::string("must be a number, not ") + typeName(node) + ".");
        // TOML has literals for inf and nan, so they can arrive here. The sign test below would
        // not stop nan, since nan < 0.0 is false.
        if (!std::isfinite(x)) fail(node, key, "must be finite.");
        if (x < 0.0) fail(node, key, "must not be negative.");
        return x;
    }

    std::string text(const toml::node& node, const std::string& key) const {
        const auto* s = node.as_string();
        if (s == nullptr) fail(node, key, std::string("must be a string, not ") + typeName(node) + ".");
        if (s->get().empty()) fail(node, key, "must not be empty.");
        // A TOML string can hold a NUL through an escape, and a path handed on as a C string would
        // end there.
        if (s->get().find('\0') != std::string::npos) fail(node, key, "must not hold a NUL character.");
        return s->get();
    }

    std::string digest(const toml::node& node, const std::string& key) const {
        std::string hex = text(node, key);
        bool ok = hex.size() == 64;
        // Upper-case digits are folded before they are tested, so the stored digest has one
        // spelling whichever the file used: "AB" is kept as "ab".
        for (char& c : hex) {
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
            ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        }
        if (!ok) fail(node, key, "must be a SHA-256 of 64 hex digits.");
        return hex;
    }

    // One of a few words, as the command line's option of the same name takes them.
    std::string choice(const toml::node& node, const std::string& key, std::initializer_list<const char*> words) const {
        const std::string word = text(node, key);
        std::string listed;
        // Each refused word joins the list, so a value that matches none leaves the loop with the
        // full choice for the message, such as "off" or "carry" or "target".
        for (const char* w : words) {
            if (word == w) return word;
            listed += listed.empty() ? "" : " or ";
            listed += std::string("\"") + w + "\"";
        }
        fail(node, key, "must be " + listed + " (got " + quoted(word) + ").");
    }

    // [W, H]: the grid's width and height in cells.
    GridSize gridSize(const toml::node& node, const std::string& key) const {
        const auto* list = node.as_array();
        if (list == nullptr || list->size() != 2)
            fail(node, key, "must be [W, H], the grid's width and height in cells, such as [480, 270].");
        const auto side = [&](std::size_t k) {
            return static_cast<std::int32_t>(integer(*list->get(k), key, 1, kMaxGridSide));
        };
        // A braced list is evaluated from left to right, so when both sides are out of range the
        // width is the one reported.
        return {side(0), side(1)};
    }

    // "target", "auto" or a positive number, kept as the text the command
    // line's --exposure takes (which checks it).
    std::string exposure(const toml::node& node, const std::string& key) const {
        if (node.as_string()) {
            const std::string word = text(node, key);
            if (word != "target" && word != "auto")
                fail(node, key, "must be \"target\", \"auto\" or a positive number (got " + quoted(word) + ").");
            return word;
        }
        const double x = number(node, key);
        // number() has refused negative and non-finite values but lets zero through, which leaves
        // zero for this test. The accepted value is stored as text: 2 becomes "2.0".
        if (!(x > 0.0)) fail(node, key, "must be \"target\", \"auto\" or a positive number.");
        return formatNumber(x);
    }

    bool flag(const toml::node& node, const std::string& key) const {
        const auto* b = node.as_boolean();
        if (b == nullptr) fail(node, key, std::string("must be true or false, not ") + typeName(node) + ".");
        return b->get();
    }

    // The reference points into the parsed tree, which readSceneToml keeps alive until the Reader
    // has finished.
    const toml::table& table(const toml::node& node, const std::string& key) const {
        const auto* t = node.as_table();
        if (t == nullptr) fail(node, key, std::string("must be a table, not ") + typeName(node) + ".");
        return *t;
    }

    // Has no effect when the file gives no steps or names a version. The last step itself is
    // allowed: with steps = 100, step 100 passes and 101 fails.
    void checkStep(const toml::node& node, const std::string& key, std::int64_t step) const {
        if (steps_ && !recorded_ && step > *steps_)
            fail(node, key, "step " + std::to_string(step) + " lies beyond steps = " + std::to_string(*steps_) + ".");
    }

    // A number, or keyframes [[step, value], ...] in increasing step order.
    // The scene's number becomes the value at step 0.
    void parameter(const toml::node& node, const std::string& key, double& value, Keyframes& keys) const {
        const auto* list = node.as_array();
        if (list == nullptr) {
            value = number(node, key);
            // parameterText writes keyframes in preference to the number, so any the scene already
            // held must go, or they would hide the new value.
            keys.clear();
            return;
        }
        if (list->empty()) fail(node, key, "needs at least one keyframe [step, value].");
        // Entries gather in a local list and replace keys only when the last one has passed, so a
        // bad keyframe leaves both value and keys as they were.
        Keyframes read;
        for (const toml::node& entry : *list) {
            const auto* pair = entry.as_array();
            if (pair == nullptr || pair->size() != 2)
                fail(entry, key, "each keyframe must be a pair [step, value].");
            const std::int64_t step =
                integer(*pair->get(0), key + " keyframe step", 0, std::numeric_limits<std::int64_t>::max());
            const double x = number(*pair->get(1), key + " keyframe value");
            if (!read.empty() && step <= read.back().step)
                fail(entry, key,
                     "keyframes must be in increasing step order (step " + std::to_string(step) + " after step " +
                         std::to_string(read.back().step) + ").");
            checkStep(entry, key, step);
            read.push_back({step, x});
        }
        // Must be worked out before the move on the next line takes the keyframes out of read.
        value = valueAt(read, 0);
        keys = std::move(read);
    }

    // The article is part of each name, so that it fits into a sentence: "must be an integer, not
    // a string."
    static const char* typeName(const toml::node& node) {
        switch (node.type()) {
            case toml::node_type::table: return "a table";
            case toml::node_type::array: return "a list";
            case toml::node_type::string: return "a string";
            case toml::node_type::integer: return "an integer";
            case toml::node_type::floating_point: return "a number";
            case toml::node_type::boolean: return "true/false";
            default: return "a date or time";
        }
    }

    [[noreturn]] void unknown(const toml::node& node, const std::string& key) const {
        fail(node, key, "unknown key.");
    }

    void readSolver(const toml::table& t);
    void readSource(const toml::table& t);
    void readTargets(const toml::node& node);
    void readRender(const toml::table& t);

    const std::string& name_;
    Scene& scene_;
    std::optional<std::int64_t> steps_;  // the bound of the checks: the file's steps, or the run's when more
    std::optional<std::int64_t> runSteps_;
    SceneClock given_;   // the front end's every and fps, over the file's
    FrameClock clock_;  // the frames the run writes, for times in frames and seconds
    // A scene the program wrote (it names its version) records a run that
    // --steps may have cut short: its keyframes and targets past the end are
    // the scene's own and kept as they were, so that it runs to the same bits.
    // In a scene written by hand such a step is a mistake.
    bool recorded_ = false;
};

// toml::table iterates in key order, not in the order of the file, so no branch here may count on
// another key having been written first. The dotted key built for each entry serves the messages
// only.
void Reader::readSolver(const toml::table& t) {
    for (auto&& [k, node] : t) {
        const std::string key = "solver." + std::string(k.str());
        if (k == "vf") parameter(node, key, scene_.vf, scene_.vfKeys);
        else if (k == "vd") parameter(node, key, scene_.vd, scene_.vdKeys);
        else if (k == "vg") {
            parameter(node, key, scene_.vg, scene_.vgKeys);
            // Tells a vg that the file wrote from one that merely kept the value the scene came
            // with.
            scene_.vgGiven = true;
        }
        else if (k == "dt") parameter(node, key, scene_.dt, scene_.dtKeys);
        else if (k == "sigma") {
            // The blur's kernel is sized by sigma once, when the solver starts.
            if (node.is_array()) fail(node, key, "is a number; it cannot change during the run.");
            scene_.sigma = number(node, key);
        } else if (k == "first_order") scene_.firstOrder = flag(node, key);
        else if (k == "threads") scene_.threads = static_cast<int>(integer(node, key, 1, 64));
        else if (k == "gathering") scene_.gathering = choice(node, key, {"literal", "sharp"});
        else if (k == "pressure") scene_.pressure = choice(node, key, {"literal", "converged"});
        else if (k == "limiter") scene_.limiter = choice(node, key, {"literal", "standard"});
        else if (k == "colors") scene_.colors = choice(node, key, {"off", "carry", "target"});
        else if (k == "gathering_reach") {
            // number() has already turned negatives away, so only the upper end is left to test.
            const double reach = number(node, key);
            if (reach > 1.0) fail(node, key, "must be 0 to 1 (got " + formatNumber(reach) + ").");
            scene_.gatheringReach = reach;
        } else if (k == "gathering_ramp") {
            scene_.gatheringRamp = integer(node, key, 0, std::numeric_limits<std::int64_t>::max());
        } else if (k == "arrive") {
            // The first target's arrival, for scenes whose pictures the
            // command line gives; [[targets]] entries carry their own.
            if (scene_.arrive) fail(node, key, "is given twice (also in the first [[targets]] entry).");
            scene_.arrive = time(node, key, 1, scene_.arriveWritten);
        } else {
            unknown(node, key);
        }
    }
}

// The path is stored as the file gives it: it is neither joined to the scene's folder nor opened
// here.
void Reader::readSource(const toml::table& t) {
    for (auto&& [k, node] : t) {
        if (k == "picture") scene_.sourcePath = text(node, "source.picture");
        else if (k == "sha256") scene_.sourceSha256 = digest(node, "source.sha256");
        else unknown(node, "source." + std::string(k.str()));
    }
}

// Reads the entries in file order into a local vector, checking each against the one before it,
// then splits the result: the first target fills the scene's own target fields and the rest become
// laterTargets. The scene's targets therefore change only after the whole list has passed.
void Reader::readTargets(const toml::node& node) {
    const auto* list = node.as_array();
    if (list == nullptr || !list->is_array_of_tables())
        fail(node, "targets", "must be a list of [[targets]] tables.");
    std::vector<TimedTarget> targets;
    for (const toml::node& entry : *list) {
        // Messages count from 1: while the first entry is read the vector is still empty, which
        // gives targets[1].
        const std::string at = "targets[" + std::to_string(targets.size() + 1) + "]";
        TimedTarget target;
        bool hasPicture = false;
        for (auto&& [k, item] : *entry.as_table()) {
            const std::string key = at + "." + std::string(k.str());
            if (k == "picture") {
                target.picturePath = text(item, key);
                hasPicture = true;
            } else if (k == "step") {
                target.step = time(item, key, 0, target.stepWritten);
                checkStep(item, key, target.step);
            } else if (k == "sha256") {
                target.sha256 = digest(item, key);
            } else if (k == "blend") {
                target.blend = integer(item, key, 0, std::numeric_limits<std::int32_t>::max());
            } else if (k == "arrive") {
                target.arrive = time(item, key, 1, target.arriveWritten);
            } else {
                unknown(item, key);
            }
        }
        if (!hasPicture) fail(entry, at, "has no picture.");
        // The takeover ends at step + blend and the arrival must be later still: a target at step
        // 100 with blend 20 needs an arrive of at least 121.
        if (target.arrive && *target.arrive <= target.step + target.blend)
            fail(entry, at + ".arrive", "must come after the target has taken over (after step " +
                                            std::to_string(target.step + target.blend) + ").");
        if (targets.empty()) {
            // An explicit zero for either key passes; any other value is refused, as nothing comes
            // before this target to blend from.
            if (target.step != 0 || target.blend != 0)
                fail(entry, at, "the first target holds from step 0; give it no step or blend.");
        } else {
            const TimedTarget& before = targets.back();
            // A target may start on the very step where the previous blend ends: after step 100
            // with blend 20, step 120 passes and 119 fails. If the one before has no blend, a
            // target may even share its step, but only with a blend of its own; otherwise the
            // earlier one would be replaced at once.
            if (target.step < before.step + before.blend || (target.step == before.step && target.blend == 0))
                fail(entry, at + ".step",
                     "must come after the target before it has taken over (step " +
                         std::to_string(before.step + before.blend) + " or later" +
                         (targets.size() == 1 ? std::string(")") : std::string(", and past its step)")) + ".");
            // checkStep looked at the start only. With steps = 200, a target at step 190 with
            // blend 20 passes there but would end at 210, so it fails here.
            if (steps_ && !recorded_ && target.step + target.blend > *steps_)
                fail(entry, at + ".blend", "the blend would end at step " + std::to_string(target.step + target.blend) +
                                               ", beyond steps = " + std::to_string(*steps_) + ".");
        }
        targets.push_back(target);
    }
    if (targets.empty()) fail(node, "targets", "needs at least one [[targets]] table.");
    scene_.targetPath = targets.front().picturePath;
    scene_.targetSha256 = targets.front().sha256;
    if (targets.front().arrive) {
        // The root table is walked in key order, solver before targets, so an arrive from [solver]
        // is already in the scene and the clash shows here.
        if (scene_.arrive) fail(node, "targets[1].arrive", "is given twice (also as solver.arrive).");
        scene_.arrive = targets.front().arrive;
        scene_.arriveWritten = targets.front().arriveWritten;
    }
    scene_.laterTargets.assign(targets.begin() + 1, targets.end());
}

// Fields such as size, format and exr_type are only checked to be non-empty text without a NUL, so
// whoever uses them still has to judge the word. filter and exposure have their values checked
// here.
void Reader::readRender(const toml::table& t) {
    SceneOutputs& o = scene_.outputs;
    for (auto&& [k, node] : t) {
        const std::string key = "render." + std::string(k.str());
        if (k == "every") o.every = integer(node, key, 1, std::numeric_limits<std::int64_t>::max());
        else if (k == "fps") o.fps = static_cast<int>(integer(node, key, 1, 240));
        else if (k == "out") o.framesFolder = text(node, key);
        else if (k == "size") o.size = text(node, key);
        else if (k == "video") o.videoPath = text(node, key);
        else if (k == "metrics") o.metricsPath = text(node, key);
        else if (k == "plot") o.plotPath = text(node, key);
        else if (k == "contact_sheet") o.sheetPath = text(node, key);
        else if (k == "dump_density") o.dumpPath = text(node, key);
        else if (k == "save_scene") o.savedScenePath = text(node, key);
        else if (k == "overwrite") o.overwrite = flag(node, key);
        else if (k == "format") o.format = text(node, key);
        else if (k == "alpha") o.alpha = flag(node, key);
        else if (k == "color") o.colour = text(node, key);
        else if (k == "name") o.namePattern = text(node, key);
        else if (k == "start_number") o.startNumber = integer(node, key, 0, std::numeric_limits<std::int64_t>::max());
        else if (k == "exr_type") o.exrType = text(node, key);
        else if (k == "exr_compression") o.exrCompression = text(node, key);
        else if (k == "filter") o.filter = choice(node, key, {"linear", "cubic"});
        else if (k == "exposure") o.exposure = exposure(node, key);
        else unknown(node, key);
    }
}

// Settles whether the scene is recorded, then the frame clock, then the step bound, and only then
// walks the remaining keys, whose checks rely on all three.
std::optional<std::string> Reader::read(const toml::table& root) {
    try {
        // steps first: the keyframes and targets are checked against it.
        recorded_ = root.contains("version");
        // Times in frames and seconds count the frames the run writes: the
        // front end's every and fps, else the file's own (checked with the
        // rest of [render] below).
        const toml::table* render = root.get("render") ? root.get("render")->as_table() : nullptr;
        // Looks a render key up ahead of its turn, with the same range that readRender applies
        // later. A render entry that is not a table counts as absent here, and the walk below
        // reports it.
        auto clockKey = [&](const char* key, std::int64_t high) -> std::optional<std::int64_t> {
            const toml::node* node = render ? render->get(key) : nullptr;
            if (node == nullptr) return std::nullopt;
            return integer(*node, std::string("render.") + key, 1, high);
        };
        // The front end's value wins, then the file's, then 10. The argument of value_or is
        // evaluated in any case, so a bad render.every is reported even if the front end gives its
        // own.
        clock_.every = given_.every.value_or(clockKey("every", std::numeric_limits<std::int64_t>::max()).value_or(10));
        clock_.fps = given_.fps ? given_.fps : clockKey("fps", 240);
        if (const toml::node* s = root.get("steps")) {
            // steps may itself be written in frames or seconds, so clock_ has to be complete by
            // now.
            steps_ = time(*s, "steps", 0, scene_.stepsWritten);
            scene_.steps = steps_;
            // scene_.steps keeps the file's number; only the bound for the checks grows. With
            // steps = 100 in the file and a run of 500, a keyframe at 300 passes. A shorter run
            // leaves the bound at 100.
            if (runSteps_ && *runSteps_ > *steps_) steps_ = runSteps_;
        }
        for (auto&& [k, node] : root) {
            const std::string key(k.str());
            if (key == "N") {
                if (root.contains("grid")) fail(node, key, "cannot be given with grid: N is the side of a square grid, grid = [W, H] any grid; give one of them.");
                scene_.N = static_cast<std::int32_t>(integer(node, key, 0, std::numeric_limits<std::int32_t>::max()));
                // formatSceneToml prefers grid to N, so a grid left in the scene from earlier
                // would win over the N just read.
                scene_.grid.reset();
            } else if (key == "grid") {
                scene_.grid = gridSize(node, key);
            } else if (key == "fit") {
                scene_.fit = choice(node, key, {"contain", "cover", "stretch"});
            } else if (key == "steps") continue;
            else if (key == "version") text(node, key);  // which program wrote it: for the reader
            else if (key == "solver") readSolver(table(node, key));
            else if (key == "source") readSource(table(node, key));
            else if (key == "targets") readTargets(node);
            else if (key == "render") readRender(table(node, key));
            else unknown(node, key);
        }
    } catch (const Failure& f) {
        return f.message;
    }
    return std::nullopt;
}

// Shortest text that reads back to the same double, always with a point or
// an exponent so TOML takes it for a float.
std::string formatNumber(double x) {
    char buffer[64];
    // Plain decimals read best by hand; the exponent only for the very large
    // and very small.
    const double magnitude = std::fabs(x);
    // Fixed notation covers zero and 1e-6 up to, but not including, 1e15. The limits also keep the
    // text inside the buffer: 1e300 in fixed notation would take 301 digits.
    const bool plain = magnitude == 0.0 || (magnitude >= 1e-6 && magnitude < 1e15);
#if defined(__cpp_lib_to_chars)
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x,
                                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    // to_chars writes no terminating zero, so the string is built from the range it filled.
    std::string s(buffer, result.ptr);
#else
    // A C++ library without floating-point to_chars (the browser's): the
    // fewest digits that read back to x, which is what to_chars gives, found
    // by asking printf for one more digit at a time (it rounds correctly).
    std::string s;
    // nan does not equal itself, so in the loop below it would fail every comparison and use up
    // all the tries.
    if (!std::isfinite(x)) {
        s = std::isnan(x) ? "nan" : x < 0 ? "-inf" : "inf";
    } else {
        // For 0.1, zero decimals print 0, which reads back as another number, and one decimal
        // prints 0.1, which matches. Forty is ample: 17 significant digits identify a double, and
        // just above 1e-6 they end at the 22nd decimal.
        for (int digits = 0; digits <= 40; ++digits) {
            std::snprintf(buffer, sizeof buffer, plain ? "%.*f" : "%.*e", digits, x);
            if (std::strtod(buffer, nullptr) == x) break;
        }
        s = buffer;
    }
#endif
    // A plain 3 becomes 3.0. The n in the set is there for nan and inf, which must not get the
    // suffix.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    // Unsigned, so that the bytes of UTF-8 characters, 0x80 and above, do not turn negative and
    // pass for control characters; they are copied unchanged.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            // A newline, 0x0a, comes out as a backslash followed by u000a: six characters and the
            // terminator, which fit the eight bytes.
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A time the user gave in frames or seconds, beside the steps it meant: a
// comment, so that the file reads back to the same steps whatever the frame
// clock of the run that reads it.
std::string asWritten(const std::string& written) {
    if (written.empty()) return {};
    std::string safe;
    // A line break would end the comment, and the rest of the text would then be read as TOML.
    for (char c : written)
        if (c != '\n' && c != '\r') safe += c;
    return "  # as written: " + safe;
}

// The counterpart of Reader::parameter, giving either 1.5 or a list such as [[0, 1.0], [50, 2.5]].
// With keyframes the plain number is not written, because reading takes it from them again at step
// 0.
std::string parameterText(double value, const Keyframes& keys) {
    if (keys.empty()) return formatNumber(value);
    std::string s = "[";
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k > 0) s += ", ";
        s += '[';
        s += std::to_string(keys[k].step);
        s += ", ";
        s += formatNumber(keys[k].value);
        s += ']';
    }
    return s + "]";
}

}  // namespace

std::optional<std::string> readSceneToml(const std::string& text, const std::string& name, Scene& scene,
                                         std::optional<std::int64_t> runSteps, const SceneClock& clock) {
    toml::table root;
    try {
        root = toml::parse(text, name);
    } catch (const toml::parse_error& e) {
        // A syntax error opens with the file and line just as Reader::fail does, so both kinds of
        // message look alike.
        return name + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description()) + ".";
    }
    // Checking starts once the whole text has parsed. A syntax error therefore leaves the scene
    // untouched, while a failed check can leave it partly filled with the keys read before.
    return Reader(name, scene, runSteps, clock).read(root);
}

std::optional<std::string> loadSceneToml(const std::string& path, Scene& scene,
                                         std::optional<std::int64_t> runSteps, const SceneClock& clock) {
    std::error_code ec;
    // This overload reports trouble through ec instead of throwing. The look ahead only gives a
    // missing path or a folder a clearer message; opening can still fail afterwards.
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return "cannot open the scene file " + path + ": no such file.";
    if (std::filesystem::is_directory(status)) return "the scene file " + path + " is not a regular file.";
    // Read once and bounded, not by the size a file shows beforehand: it may
    // be a pipe, an endless device, or grow while it is read.
    InputFile in;
    if (auto why = in.open(path)) return "cannot open the scene file " + path + ": " + *why + ".";
    std::string text;
    // Asks for one byte more than allowed: a text of exactly the limit passes, and a longer one
    // gives itself away without being read to its end.
    if (auto why = in.readMore(text, kMaxSceneBytes + 1)) return "cannot read the scene file " + path + ": " + *why + ".";
    if (text.size() > kMaxSceneBytes) return "the scene file " + path + " is larger than a scene file can be (1 MiB).";
    return readSceneToml(text, path, scene, runSteps, clock);
}

// Root keys have to come before the first table header, since TOML counts whatever follows
// [solver] as part of that table. Optional fields are written only when they are set.
std::string formatSceneToml(const Scene& scene, const std::string& version) {
    std::ostringstream out;
    out << "# Nebrix scene. Paths are relative to this file's folder.\n";
    // The key does more than name the writer: its presence makes Reader treat the scene as
    // recorded and skip the checks against the end of the run.
    if (!version.empty()) out << "version = " << quoted(version) << '\n';
    // One or the other, since Reader::read refuses a file that holds both.
    if (scene.grid) out << "grid = [" << scene.grid->width << ", " << scene.grid->height << "]\n";
    else out << "N = " << scene.N << '\n';
    if (scene.fit) out << "fit = " << quoted(*scene.fit) << '\n';
    if (scene.steps) out << "steps = " << *scene.steps << asWritten(scene.stepsWritten) << '\n';
    out << "\n[solver]\n";
    out << "vf = " << parameterText(scene.vf, scene.vfKeys) << '\n';
    out << "vd = " << parameterText(scene.vd, scene.vdKeys) << '\n';
    // Written whether or not vgGiven is set, so a scene read back from this text has it set.
    out << "vg = " << parameterText(scene.vg, scene.vgKeys) << '\n';
    out << "sigma = " << formatNumber(scene.sigma) << '\n';
    out << "dt = " << parameterText(scene.dt, scene.dtKeys) << '\n';
    if (scene.firstOrder) out << "first_order = " << (*scene.firstOrder ? "true" : "false") << '\n';
    if (scene.threads) out << "threads = " << *scene.threads << '\n';
    if (scene.gathering) out << "gathering = " << quoted(*scene.gathering) << '\n';
    if (scene.gatheringReach) out << "gathering_reach = " << formatNumber(*scene.gatheringReach) << '\n';
    if (scene.gatheringRamp) out << "gathering_ramp = " << *scene.gatheringRamp << '\n';
    // When there is a target picture the arrival goes into that target's table below; written in
    // both places it would be refused as given twice.
    if (scene.arrive && scene.targetPath.empty())
        out << "arrive = " << *scene.arrive << asWritten(scene.arriveWritten) << '\n';
    if (scene.pressure) out << "pressure = " << quoted(*scene.pressure) << '\n';
    if (scene.limiter) out << "limiter = " << quoted(*scene.limiter) << '\n';
    if (scene.colors) out << "colors = " << quoted(*scene.colors) << '\n';
    auto digest = [&](const std::string& hex) {
        if (!hex.empty()) out << "sha256 = " << quoted(hex) << '\n';
    };
    // A scene without pictures (the command line gives them) has no such
    // tables; later targets need the first one before them.
    if (!scene.sourcePath.empty()) {
        out << "\n[source]\npicture = " << quoted(scene.sourcePath) << '\n';
        digest(scene.sourceSha256);
    }
    if (!scene.targetPath.empty()) {
        out << "\n[[targets]]\npicture = " << quoted(scene.targetPath) << '\n';
        if (scene.arrive) out << "arrive = " << *scene.arrive << asWritten(scene.arriveWritten) << '\n';
        digest(scene.targetSha256);
    }
    // With no first target nothing is written here: the reader would take the first of these for
    // the target that holds from step 0 and refuse its step or blend.
    for (const TimedTarget& t : scene.targetPath.empty() ? std::vector<TimedTarget>() : scene.laterTargets) {
        out << "\n[[targets]]\npicture = " << quoted(t.picturePath) << "\nstep = " << t.step
            << asWritten(t.stepWritten) << '\n';
        if (t.blend > 0) out << "blend = " << t.blend << '\n';
        if (t.arrive) out << "arrive = " << *t.arrive << asWritten(t.arriveWritten) << '\n';
        digest(t.sha256);
    }
    const SceneOutputs& o = scene.outputs;
    // Collected apart from the rest, so that the [render] header appears only when at least one of
    // its keys is set.
    std::ostringstream render;
    // Serves the optional text fields in general, words such as format and filter as well as
    // paths.
    auto path = [&](const char* key, const std::optional<std::string>& value) {
        if (value) render << key << " = " << quoted(*value) << '\n';
    };
    if (o.every) render << "every = " << *o.every << '\n';
    path("out", o.framesFolder);
    path("size", o.size);
    path("format", o.format);
    if (o.alpha) render << "alpha = " << (*o.alpha ? "true" : "false") << '\n';
    path("color", o.colour);
    path("name", o.namePattern);
    if (o.startNumber) render << "start_number = " << *o.startNumber << '\n';
    path("exr_type", o.exrType);
    path("exr_compression", o.exrCompression);
    path("filter", o.filter);
    if (o.exposure) {
        // The words are quoted and a number goes out bare, so that each reads back through its own
        // branch of Reader::exposure; a quoted "2.0" would be refused there as an unknown word.
        const bool word = *o.exposure == "target" || *o.exposure == "auto";
        render << "exposure = " << (word ? quoted(*o.exposure) : *o.exposure) << '\n';
    }
    if (o.overwrite) render << "overwrite = " << (*o.overwrite ? "true" : "false") << '\n';
    path("video", o.videoPath);
    if (o.fps) render << "fps = " << *o.fps << '\n';
    path("metrics", o.metricsPath);
    path("plot", o.plotPath);
    path("contact_sheet", o.sheetPath);
    path("dump_density", o.dumpPath);
    path("save_scene", o.savedScenePath);
    if (!render.str().empty()) out << "\n[render]\n" << render.str();
    return out.str();
}

std::optional<std::string> saveSceneToml(const std::string& path, const Scene& scene, const std::string& version) {
    // The text is complete before the write begins, and the outcome of the write is passed on
    // unchanged.
    return writeFileAtomically(path, formatSceneToml(scene, version));
}

}  // namespace nebrix
