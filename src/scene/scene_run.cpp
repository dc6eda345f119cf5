/*
 * Runs a solver along a scene's timeline and can store the whole run in a checkpoint and rebuild
 * it. done_, the number of steps taken, is the clock: before each step the timeline gets it and
 * acts on the solver, then the solver steps, then the count goes up. saveState and restoreState
 * cover the solver and that count alone. saveRun adds the scene's numbers, keyframes, targets and
 * settings, from which loadRun builds a new SceneRun before restoring the solver's state into it.
 */
#include "nebrix/scene/scene_run.hpp"

#include "nebrix/scene/run_state.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "nebrix/core/limits.hpp"

namespace nebrix {

namespace {

// Which picture each later target shows: as the pictures say, or each its own.
std::vector<std::size_t> pictureOrder(const Scene& scene, const ScenePictures& pictures) {
    // The map is used only if it has an entry for each later target; otherwise picture k belongs
    // to later target k.
    if (pictures.laterTargetPicture.size() == scene.laterTargets.size()) return pictures.laterTargetPicture;
    std::vector<std::size_t> order(pictures.laterTargets.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    return order;
}

}  // namespace

// Takes the pictures over: later targets are moved into the timeline, and the source and target
// are emptied at the end, so the caller cannot use them afterwards.
SceneRun::SceneRun(const Scene& scene, ScenePictures&& pictures, const RunSettings& settings,
                   const volatile std::sig_atomic_t* stop)
    : settings_(settings),
      solver_(scene.gridSize(), scene.vf, scene.vd, scene.vg, scene.sigma, scene.dt, pictures.source, pictures.target, stop),
      timeline_(scene, pictures.target, std::move(pictures.laterTargets), pictureOrder(scene, pictures)) {
    solver_.setThreads(settings.threads);
    // Literal options leave the step literal, to the bit; colour changes no
    // step of the density.
    if (!settings.options.literal() || settings.options.colour != ColourMode::Off) solver_.setOptions(settings.options);
    // Asked only after setOptions, which is what passes the colour mode to the solver.
    if (solver_.carriesColour()) {
        // Pictures read without colour (a front end's arrays) give white smoke.
        const std::size_t cells = pictures.source.size();
        auto white = [cells] {
            ColourImage c;
            c.red.assign(cells, 1.0);
            c.green.assign(cells, 1.0);
            c.blue.assign(cells, 1.0);
            return c;
        };
        const ColourImage source = pictures.sourceColour ? *pictures.sourceColour : white();
        const ColourImage target = pictures.targetColour ? *pictures.targetColour : white();
        solver_.setColors(source, target);
        // A later picture whose colours do not fit the grid turns white, and missing ones are
        // filled up with white to the number of the timeline's targets.
        std::vector<ColourImage> later = std::move(pictures.laterTargetColours);
        for (ColourImage& picture : later)
            if (picture.red.size() != cells) picture = white();
        while (later.size() < timeline_.targets().size()) later.push_back(white());
        timeline_.setColours(target, std::move(later), pictureOrder(scene, pictures));
    }
    // Swapping with an empty temporary frees the memory at the end of the statement; clear() could
    // keep the capacity for the whole run.
    RawImage().swap(pictures.source);
    RawImage().swap(pictures.target);
}

void SceneRun::step() { step(settings_.firstOrder); }

// The timeline sees the number of steps already done, so the first step is step 0. The count rises
// only after the solver returns, so a step that throws is not counted.
void SceneRun::step(bool firstOrder) {
    timeline_.beforeStep(done_, solver_);
    solver_.step(firstOrder);
    ++done_;
}

// On a stop the count stays as it was, although the timeline has already acted for this step; a
// later call hands it the same step number again.
bool SceneRun::stepUnlessStopped(const volatile std::sig_atomic_t* stop) {
    timeline_.beforeStep(done_, solver_);
    if (!solver_.stepUnlessStopped(settings_.firstOrder, stop)) return false;
    ++done_;
    return true;
}

void SceneRun::saveState(CheckpointFile& checkpoint) const {
    putSolverState(solver_, checkpoint);
    checkpoint.step = done_;
}

// The count changes only once the solver has taken the state, so a refused checkpoint leaves it
// alone. The checkpoint's arrays are moved out on the way.
std::optional<std::string> SceneRun::restoreState(CheckpointFile& checkpoint) {
    if (checkpoint.step < 0) return std::string("its step is negative");
    if (auto why = takeSolverState(checkpoint, solver_)) return why;
    done_ = checkpoint.step;
    return std::nullopt;
}

}  // namespace nebrix

namespace nebrix {

namespace {

template <class T>
const std::vector<T>* arrayOf(const std::map<std::string, std::vector<T>>& arrays, const std::string& name) {
    const auto it = arrays.find(name);
    return it == arrays.end() ? nullptr : &it->second;
}

// Index k here and in both keysOf must mean the same parameter. The names are also part of the
// array names in saved runs, such as "keys_vf_steps", so renaming one makes older records
// unreadable.
const char* const kKeyNames[] = {"vf", "vd", "vg", "dt"};

// Valid for k from 0 to 3 only. The pointer leads into s and lives no longer than it does.
Keyframes* keysOf(Scene& s, int k) {
    Keyframes* keys[] = {&s.vfKeys, &s.vdKeys, &s.vgKeys, &s.dtKeys};
    return keys[k];
}
const Keyframes* keysOf(const Scene& s, int k) {
    const Keyframes* keys[] = {&s.vfKeys, &s.vdKeys, &s.vgKeys, &s.dtKeys};
    return keys[k];
}

}  // namespace

// A given value goes to the timeline as well as the solver, since the timeline acts on the solver
// before every step. One left out keeps the solver's present value, because setParameters takes
// all four.
void SceneRun::holdParameters(std::optional<double> vf, std::optional<double> vd, std::optional<double> vg,
                              std::optional<double> dt) {
    if (vf) timeline_.holdParameter('f', *vf);
    if (vd) timeline_.holdParameter('d', *vd);
    if (vg) timeline_.holdParameter('g', *vg);
    if (dt) timeline_.holdParameter('t', *dt);
    solver_.setParameters(vf.value_or(solver_.vf), vd.value_or(solver_.vd), vg.value_or(solver_.vg),
                          dt.value_or(solver_.dt));
}

void SceneRun::setOptions(const SolverOptions& options) {
    solver_.setOptions(options);
    // Kept in step with the solver because saveRun writes these options, not the solver's. Set
    // last, so options the solver throws on are not recorded.
    settings_.options = options;
}

void SceneRun::takeOver(RawImage picture, long long blend, const RawImage& first,
                        std::shared_ptr<const ColourImage> colour, std::shared_ptr<const ColourImage> firstColour) {
    // The steps done so far are the moment at which the new picture starts to take over.
    timeline_.takeOver(done_, std::move(picture), blend, first, std::move(colour), std::move(firstColour));
}

// Writes all that loadRun asks for. The pictures themselves are stored, not their paths, so a run
// can be rebuilt without its files.
void SceneRun::saveRun(CheckpointFile& c) const {
    saveState(c);
    const Scene& s = timeline_.scene();
    // N alone for a square grid, as such records always held it; width and
    // height for a W x H one.
    if (s.grid) c.integers["run_grid"] = {s.grid->width, s.grid->height};
    else c.integers["run_grid"] = {s.N};
    c.doubles["run_numbers"] = {s.vf, s.vd, s.vg, s.sigma, s.dt};
    for (int k = 0; k < 4; ++k) {
        std::vector<std::int64_t> steps;
        std::vector<double> values;
        for (const Keyframe& key : *keysOf(s, k)) {
            steps.push_back(key.step);
            values.push_back(key.value);
        }
        c.integers[std::string("keys_") + kKeyNames[k] + "_steps"] = std::move(steps);
        c.doubles[std::string("keys_") + kKeyNames[k]] = std::move(values);
    }
    std::vector<std::int64_t> when, arrivals;
    std::vector<double> pictures;
    bool arriving = settings_.options.flowDriven();
    for (const RunTarget& t : timeline_.targets()) {
        // Two numbers per target, step then blend: targets at steps 0 and 100 with blends 0 and 20
        // give 0, 0, 100, 20.
        when.insert(when.end(), {t.step, t.blend});
        if (t.picture) pictures.insert(pictures.end(), t.picture->begin(), t.picture->end());
        // Zero stands for no arrival, which keeps one entry per target; loadRun takes only
        // positive values as arrivals.
        arrivals.push_back(t.arrive.value_or(0));
        arriving = arriving || t.arrive.has_value();
    }
    c.integers["run_targets"] = std::move(when);
    c.doubles["run_target_pictures"] = std::move(pictures);
    // Only a run in colour has these; other runs' records read as before.
    if (settings_.options.colour != ColourMode::Off) {
        c.integers["run_colour"] = {static_cast<std::int64_t>(settings_.options.colour)};
        std::vector<double> colours;
        // Target after target, each as its red, then green, then blue plane. A missing channel is
        // written as white so that the planes stay at fixed offsets.
        for (const RunTarget& t : timeline_.targets()) {
            const std::size_t cells = t.picture ? t.picture->size() : 0;
            for (auto channel : {&ColourImage::red, &ColourImage::green, &ColourImage::blue}) {
                if (t.colour && (t.colour.get()->*channel).size() == cells)
                    colours.insert(colours.end(), (t.colour.get()->*channel).begin(), (t.colour.get()->*channel).end());
                else
                    colours.insert(colours.end(), cells, 1.0);
            }
        }
        c.doubles["run_target_colours"] = std::move(colours);
    }
    // Only a flow-driven run has these; other runs' records read as before.
    if (arriving) {
        c.integers["run_arrivals"] = std::move(arrivals);
        c.integers["run_arrive"] = {settings_.options.flowDriven() ? settings_.options.arrive : 0};
    }
    const SolverOptions& o = settings_.options;
    // Read back by position, with the modes as their enum numbers: reordering these nine values or
    // renumbering a mode changes what saved runs mean.
    c.integers["run_settings"] = {settings_.firstOrder ? 1 : 0, settings_.threads, static_cast<int>(o.gathering),
                                  static_cast<int>(o.pressure), static_cast<int>(o.limiter), o.maxLocalSubsteps,
                                  o.maxReachSubsteps, o.maxPressureIterations, o.gatheringRamp};
    c.doubles["run_options"] = {o.reach, o.substepLimit, o.pressureTolerance};
}

// Every length and range is checked before it is used, and run is assigned only at the end, so on
// a returned reason the caller's run is untouched. The checkpoint is used up, since restoring
// moves arrays out of it.
std::optional<std::string> SceneRun::loadRun(CheckpointFile& c, std::unique_ptr<SceneRun>& run) {
    const auto* grid = arrayOf(c.integers, "run_grid");
    const auto* numbers = arrayOf(c.doubles, "run_numbers");
    const auto* when = arrayOf(c.integers, "run_targets");
    const auto* pictures = arrayOf(c.doubles, "run_target_pictures");
    const auto* settings = arrayOf(c.integers, "run_settings");
    const auto* options = arrayOf(c.doubles, "run_options");
    // The null tests come first in each pair, so no absent array is dereferenced. An odd length of
    // run_targets cannot be pairs of step and blend.
    if (!grid || grid->empty() || grid->size() > 2 || !numbers || numbers->size() != 5 || !when || when->size() % 2 != 0 ||
        !pictures || !settings || settings->size() != 9 || !options || options->size() != 3)
        return std::string("it is not a whole run (an array is missing or of the wrong length)");
    Scene s;
    // Checked while still 64 bits wide, before the cast could wrap a large value into range.
    if ((*grid)[0] < 0 || (*grid)[0] > kMaxN) return std::string("its grid is out of bounds");
    s.N = static_cast<std::int32_t>((*grid)[0]);
    if (grid->size() == 2) {
        if ((*grid)[0] < 1 || (*grid)[1] < 1 || (*grid)[1] > kMaxN) return std::string("its grid is out of bounds");
        s.grid = GridSize{s.N, static_cast<std::int32_t>((*grid)[1])};
    }
    s.vf = (*numbers)[0];
    s.vd = (*numbers)[1];
    s.vg = (*numbers)[2];
    s.sigma = (*numbers)[3];
    s.dt = (*numbers)[4];
    if (auto why = checkSceneNumbers(s)) return why;
    if (s.grid)
        if (auto why = checkSolverSize(*s.grid, s.sigma)) return why;
    // The grid is only as large as the arrays the state holds for it: a few
    // bytes naming a large N must not take the memory of a large solver
    // before its arrays are found missing.
    const GridSize g = s.gridSize();
    // The arrays include a border of one cell on each side, and u has one more column: a 64 x 64
    // grid needs 66 * 66 = 4356 densities and 67 * 66 = 4422 values of u.
    const std::size_t across = static_cast<std::size_t>(g.width) + 2, down = static_cast<std::size_t>(g.height) + 2;
    const auto* density = arrayOf(c.doubles, "density");
    const auto* u = arrayOf(c.doubles, "u");
    if (!density || density->size() != across * down || !u || u->size() != (across + 1) * down)
        return std::string("its arrays do not fit its grid");
    for (int k = 0; k < 4; ++k) {
        const auto* steps = arrayOf(c.integers, std::string("keys_") + kKeyNames[k] + "_steps");
        const auto* values = arrayOf(c.doubles, std::string("keys_") + kKeyNames[k]);
        if (!steps || !values || steps->size() != values->size()) return std::string("its keyframes are damaged");
        for (std::size_t j = 0; j < steps->size(); ++j) {
            // Steps must strictly rise, so two keyframes at the same step are refused as well.
            if (j > 0 && (*steps)[j] <= (*steps)[j - 1]) return std::string("its keyframes are out of order");
            keysOf(s, k)->push_back({(*steps)[j], (*values)[j]});
        }
    }
    const std::size_t cells = static_cast<std::size_t>(g.cells());
    const std::size_t targets = when->size() / 2;
    const auto* arrivals = arrayOf(c.integers, "run_arrivals");
    if (arrivals && arrivals->size() != targets) return std::string("its targets are damaged");
    // saveRun writes 0 when the run's options are not flow-driven, so only a positive value sets
    // an arrival.
    if (const auto* first = arrayOf(c.integers, "run_arrive"); first && first->size() == 1 && (*first)[0] > 0)
        s.arrive = (*first)[0];
    // A record has either no targets, which leaves the placeholder target below, or the first one
    // together with at least one later; a single one is refused.
    if (pictures->size() != targets * cells || targets == 1) return std::string("its targets are damaged");
    ScenePictures p;
    // The constructor needs pictures of the right size, but the source is not in the record. Ones
    // stand in until restoreState brings the real density.
    p.source = RawImage(cells, 1.0);
    p.target = RawImage(cells, 1.0);
    for (std::size_t k = 0; k < targets; ++k) {
        const std::int64_t step = (*when)[2 * k], blend = (*when)[2 * k + 1];
        // Steps may repeat but not go back: for k = 1 this compares entry 2 with entry 0. The
        // first target has none before it.
        if (step < 0 || blend < 0 || (k > 0 && step < (*when)[2 * k - 2])) return std::string("its targets are damaged");
        RawImage picture(pictures->begin() + static_cast<std::ptrdiff_t>(k * cells),
                         pictures->begin() + static_cast<std::ptrdiff_t>((k + 1) * cells));
        if (k == 0) p.target = std::move(picture);
        else {
            std::optional<std::int64_t> arrive;
            if (arrivals && k < arrivals->size() && (*arrivals)[k] > 0) arrive = (*arrivals)[k];
            // The path stays empty because the picture comes from the record. Each later target
            // gets its own copy here, even where the saved run shared one.
            s.laterTargets.push_back({std::string(), step, blend, std::string(), arrive, {}, {}});
            p.laterTargets.push_back(std::move(picture));
            p.laterTargetPicture.push_back(k - 1);
        }
    }
    const auto& n = *settings;
    RunSettings r;
    r.firstOrder = n[0] != 0;
    // Clamped rather than refused: the thread count does not affect the results, so an odd value
    // need not cost the run.
    r.threads = static_cast<int>(std::clamp<std::int64_t>(n[1], 1, 64));
    // The mode numbers must be 0 or 1 before they are cast to their enums, and the counts small
    // enough to fit an int.
    if (n[2] < 0 || n[2] > 1 || n[3] < 0 || n[3] > 1 || n[4] < 0 || n[4] > 1 || n[5] < 1 || n[5] > 1000 ||
        n[6] < 1 || n[6] > 1000 || n[7] < 1 || n[7] > 100000 || n[8] < 0)
        return std::string("its solver options are out of bounds");
    r.options.gathering = static_cast<GatheringMode>(n[2]);
    r.options.pressure = static_cast<PressureMode>(n[3]);
    r.options.limiter = static_cast<LimiterMode>(n[4]);
    r.options.maxLocalSubsteps = static_cast<int>(n[5]);
    r.options.maxReachSubsteps = static_cast<int>(n[6]);
    r.options.maxPressureIterations = static_cast<int>(n[7]);
    r.options.gatheringRamp = n[8];
    r.options.reach = (*options)[0];
    r.options.substepLimit = (*options)[1];
    r.options.pressureTolerance = (*options)[2];
    if (s.arrive) r.options.arrive = *s.arrive;
    if (const auto* colour = arrayOf(c.integers, "run_colour")) {
        const auto* colours = arrayOf(c.doubles, "run_target_colours");
        // Three planes per target: with 2 targets of 4096 cells the array must hold 24576 numbers.
        if (colour->size() != 1 || (*colour)[0] < 0 || (*colour)[0] > 2 || !colours ||
            colours->size() != 3 * targets * cells)
            return std::string("its colours are damaged");
        r.options.colour = static_cast<ColourMode>((*colour)[0]);
        s.colors = colourModeName(r.options.colour);
        auto colourOf = [&](std::size_t k) {
            ColourImage image;
            std::vector<double>* channels[] = {&image.red, &image.green, &image.blue};
            for (std::size_t c3 = 0; c3 < 3; ++c3) {
                // Plane 3 * k + c3 of the flat array: the blue of the second target (k = 1, c3 =
                // 2) starts at 5 * cells.
                const auto begin = colours->begin() + static_cast<std::ptrdiff_t>((3 * k + c3) * cells);
                channels[c3]->assign(begin, begin + static_cast<std::ptrdiff_t>(cells));
            }
            return image;
        };
        // The smoke's own colour comes back with the solver's state; the
        // targets' are the run's.
        if (targets > 0) p.targetColour = colourOf(0);
        for (std::size_t k = 1; k < targets; ++k) p.laterTargetColours.push_back(colourOf(k));
    }
    // Each range is written as a negated "is inside", because a comparison with NaN is false and
    // NaN is therefore refused; testing for "is outside" would let it through.
    if (!(r.options.reach >= 0.0 && r.options.reach <= 1.0) || !(r.options.substepLimit > 0.0 && r.options.substepLimit <= 1.0) ||
        !(r.options.pressureTolerance > 0.0))
        return std::string("its solver options are out of bounds");
    // Built apart and handed over only after the state has been restored; on a refusal the
    // half-made run is destroyed here.
    auto made = std::make_unique<SceneRun>(s, std::move(p), r);
    if (auto why = made->restoreState(c)) return why;
    run = std::move(made);
    return std::nullopt;
}

bool SceneRun::densityFinite() const {
    // One infinite or NaN cell is enough, and the scan ends at the first.
    for (double d : solver_.density)
        if (!std::isfinite(d)) return false;
    return true;
}

// The gathering (vg) drives a blow-up when it is on; without it only the
// explicit rates and the step are left.
std::string SceneRun::divergenceHint() const {
    if (timeline_.scene().vg != 0.0) return "lower vg or dt.";
    return "with vg = 0 no gathering drives it: lower dt, or vd and vf.";
}

}  // namespace nebrix
