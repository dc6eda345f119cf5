// The playground's module: a scene run by the scene library, stepped by the
// page, its density handed over as the dump's bytes and as a picture. The
// page runs one SceneRun at a time; everything the page can get wrong comes
// back as a message, never as an exception across the boundary.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nebrix/core/limits.hpp"
#include "nebrix/io/colour_picture.hpp"
#include "nebrix/io/density_dump.hpp"
#include "nebrix/io/rgba_picture.hpp"
#include "nebrix/io/scene_toml.hpp"
#include "nebrix/render/colour_frames.hpp"
#include "nebrix/render/frame_drawing.hpp"
#include "nebrix/render/metrics.hpp"
#include "nebrix/scene/scene_pictures.hpp"
#include "nebrix/scene/scene_run.hpp"
#include "nebrix/scene/scene_source.hpp"
#include "nebrix/scene/solver_modes.hpp"

namespace nebrix {

namespace {

// A page's grid: the solver needs about 60 doubles a cell, and a tab's memory
// is small; beyond this a step also takes longer than a frame of animation.
constexpr std::int32_t kPageMaxN = 512;

}  // namespace

class Playground {
public:
    // The scene file at path in the module's file system (a .cfg or TOML
    // scene, its pictures beside it), with the page's values over it: a
    // value that is not a number (N = 0, an empty word, arrive < 0) leaves
    // the scene's own.
    // Returns why it cannot run, or "" once it is ready at step 0.
    std::string openScene(const std::string& path, int N, double vf, double vd, double vg, double sigma, double dt,
                          const std::string& gathering, int arrive, const std::string& colors) {
        run_.reset();
        SceneOverrides overrides;
        if (N != 0) overrides.N = N;
        const auto given = [](double v) { return std::isnan(v) ? std::optional<double>() : std::optional<double>(v); };
        overrides.vf = given(vf);
        overrides.vd = given(vd);
        overrides.vg = given(vg);
        overrides.sigma = given(sigma);
        overrides.dt = given(dt);
        Scene scene;
        if (auto why = resolveScene(path, overrides, scene)) return *why;
        if (auto why = takeModes(scene, gathering, arrive, colors)) return *why;
        return start(scene, std::nullopt);
    }

    // A scene of the page's own: the numbers and two pictures decoded by
    // the browser (RGBA, 8 bits a sample, straight alpha), resampled here as
    // the host resamples. The names are the files' own, for the saved scene.
    std::string openPictures(int N, double vf, double vd, double vg, double sigma, double dt,
                             const std::string& gathering, int arrive, const std::string& colors,
                             const std::string& sourceName, const std::string& source, int sourceWidth,
                             int sourceHeight, bool sourceAlpha, const std::string& targetName,
                             const std::string& target, int targetWidth, int targetHeight, bool targetAlpha) {
        run_.reset();
        if (N < 1 || N > kPageMaxN) return "N must be 1 to " + std::to_string(kPageMaxN) + " on this page.";
        Scene scene;
        scene.N = N;
        scene.vf = vf;
        scene.vd = vd;
        scene.vg = vg;
        scene.sigma = sigma;
        scene.dt = dt;
        scene.sourcePath = sourceName;
        scene.targetPath = targetName;
        if (auto why = takeModes(scene, gathering, arrive, colors)) return *why;
        if (auto why = checkSceneNumbers(scene)) return *why;
        ScenePictures pictures;
        if (scene.colors.value_or("off") != "off") {
            // The pictures' coverage is the smoke, their colours beside it.
            ColourImage s, t;
            if (auto why = rgbaToSolverColourImage(source, sourceWidth, sourceHeight, sourceAlpha, N, s))
                return "the source picture: " + *why + ".";
            if (auto why = rgbaToSolverColourImage(target, targetWidth, targetHeight, targetAlpha, N, t))
                return "the target picture: " + *why + ".";
            pictures.source = s.coverage;
            pictures.target = t.coverage;
            pictures.sourceColour = std::move(s);
            pictures.targetColour = std::move(t);
        } else {
            if (auto why = rgbaToSolverImage(source, sourceWidth, sourceHeight, N, pictures.source))
                return "the source picture: " + *why + ".";
            if (auto why = rgbaToSolverImage(target, targetWidth, targetHeight, N, pictures.target))
                return "the target picture: " + *why + ".";
        }
        return start(scene, std::move(pictures));
    }

    // Steps count times, or fewer where the run blows up. Returns "" or why
    // the run stopped; a run that stopped is closed.
    std::string step(int count) {
        if (!run_) return "no scene is open.";
        try {
            for (int k = 0; k < count; ++k) run_->step();
        } catch (const std::exception& e) {
            run_.reset();
            return e.what();
        }
        if (!run_->densityFinite()) {
            const std::string why =
                "the run blew up by step " + std::to_string(run_->done()) + "; " + run_->divergenceHint();
            run_.reset();
            return why;
        }
        return "";
    }

    bool open() const { return run_ != nullptr; }
    int done() const { return run_ ? static_cast<int>(run_->done()) : 0; }

    // The scene's numbers as they hold at the start, for the page's sliders.
    emscripten::val numbers() const {
        emscripten::val v = emscripten::val::object();
        v.set("N", scene_.N);
        v.set("vf", scene_.vf);
        v.set("vd", scene_.vd);
        v.set("vg", scene_.vg);
        v.set("sigma", scene_.sigma);
        v.set("dt", scene_.dt);
        v.set("gathering", scene_.gathering.value_or("literal"));
        v.set("arrive", static_cast<double>(scene_.arrive.value_or(0)));
        v.set("steps", static_cast<double>(scene_.steps.value_or(0)));
        v.set("colors", scene_.colors.value_or("off"));
        return v;
    }

    // The mean absolute difference between the density and the target over
    // the interior, the metrics' l1.
    double distance() const {
        if (!run_) return 0.0;
        const SmokeSolver& s = run_->solver();
        return measure(run_->done(), s.density, s.target, s.N).l1;
    }

    // The density as --dump-density writes it. The view is of the module's
    // memory and valid until the next call.
    emscripten::val densityBytes() {
        if (!run_) return emscripten::val::null();
        dump_ = formatDensityDump(run_->solver().copyDensity());
        return emscripten::val(emscripten::typed_memory_view(dump_.size(), reinterpret_cast<const unsigned char*>(dump_.data())));
    }

    // The frame the renderer draws, size x size, as RGBA for a canvas.
    emscripten::val frame(int size) {
        if (!run_ || size < 1 || size > 2048) return emscripten::val::null();
        const SmokeSolver& s = run_->solver();
        if (s.options().colour != ColourMode::Off) {
            // The renderer's colour frames: sRGB over black.
            const Picture8 colour = drawColour8(s.density, ColourFields{s.colorR, s.colorG, s.colorB}, s.N, size,
                                                size, false);
            rgba_.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
            for (std::size_t k = 0, n = rgba_.size() / 4; k < n; ++k) {
                for (std::size_t c = 0; c < 3; ++c) rgba_[4 * k + c] = colour.samples[3 * k + c];
                rgba_[4 * k + 3] = 255;
            }
            return emscripten::val(emscripten::typed_memory_view(rgba_.size(), rgba_.data()));
        }
        const GreyPicture grey = drawDensity(s.density, s.N, size, size);
        rgba_.resize(grey.pixels.size() * 4);
        for (std::size_t k = 0; k < grey.pixels.size(); ++k) {
            rgba_[4 * k] = rgba_[4 * k + 1] = rgba_[4 * k + 2] = grey.pixels[k];
            rgba_[4 * k + 3] = 255;
        }
        return emscripten::val(emscripten::typed_memory_view(rgba_.size(), rgba_.data()));
    }

    // The scene as run, as a TOML scene file that runs to this step: its
    // pictures named relative to the folder prefix (the examples' folder in
    // the module's file system) or by the names the page gave.
    std::string sceneToml(const std::string& folder) const {
        Scene scene = scene_;
        const auto relative = [&](std::string& path) {
            if (!folder.empty() && path.rfind(folder, 0) == 0) path.erase(0, folder.size());
        };
        relative(scene.sourcePath);
        relative(scene.targetPath);
        for (TimedTarget& t : scene.laterTargets) relative(t.picturePath);
        if (!run_) return formatSceneToml(scene);
        // The scene's length becomes the page's step where the scene allows
        // it; where a later target or keyframe needs the scene's own length
        // the renderer is told the step on its command line instead.
        const std::int64_t shown = run_->done();
        Scene shorter = scene;
        shorter.steps = shown;
        std::string text = formatSceneToml(shorter);
        Scene check;
        if (shown > 0 && !readSceneToml(text, "the saved scene", check)) return text;
        return "# The page showed step " + std::to_string(shown) + ": nebrix-render --config FILE --steps " +
               std::to_string(shown) + "\n" + formatSceneToml(scene);
    }

private:
    static std::optional<std::string> takeModes(Scene& scene, const std::string& gathering, int arrive,
                                                const std::string& colors) {
        if (colors == "off" || colors == "carry" || colors == "target") scene.colors = colors;
        else if (!colors.empty()) return std::string("the colours are off, carry or target.");
        if (gathering == "sharp" || gathering == "literal") scene.gathering = gathering;
        else if (!gathering.empty()) return std::string("the gathering is literal or sharp.");
        if (arrive == 0) scene.arrive.reset();
        else if (arrive > 0) scene.arrive = arrive;
        return std::nullopt;
    }

    std::string start(const Scene& scene, std::optional<ScenePictures> given) {
        if (scene.N > kPageMaxN)
            return "N = " + std::to_string(scene.N) + " is beyond this page's limit of " + std::to_string(kPageMaxN) + ".";
        if (auto why = checkSceneNumbers(scene)) return *why;
        const SolverModes modes = modesOf(scene);
        if (auto why = checkModes(modes, scene)) return *why;
        RunSettings settings;
        // The page steps on the browser's one thread (see docs/playground.md).
        settings.threads = 1;
        settings.firstOrder = scene.firstOrder.value_or(false);
        settings.options = solverOptions(modes);
        ScenePictures pictures;
        if (given) {
            pictures = std::move(*given);
        } else if (auto why = loadScenePictures(scene, true, pictures)) {
            return *why;
        }
        try {
            run_ = std::make_unique<SceneRun>(scene, std::move(pictures), settings);
        } catch (const std::exception& e) {
            return e.what();
        }
        scene_ = scene;
        return "";
    }

    Scene scene_;
    std::unique_ptr<SceneRun> run_;
    std::string dump_;
    std::vector<unsigned char> rgba_;
};

}  // namespace nebrix

EMSCRIPTEN_BINDINGS(nebrix_playground) {
    emscripten::class_<nebrix::Playground>("Playground")
        .constructor<>()
        .function("openScene", &nebrix::Playground::openScene)
        .function("openPictures", &nebrix::Playground::openPictures)
        .function("step", &nebrix::Playground::step)
        .function("open", &nebrix::Playground::open)
        .function("done", &nebrix::Playground::done)
        .function("numbers", &nebrix::Playground::numbers)
        .function("sceneToml", &nebrix::Playground::sceneToml)
        .function("distance", &nebrix::Playground::distance)
        .function("densityBytes", &nebrix::Playground::densityBytes)
        .function("frame", &nebrix::Playground::frame);
}
