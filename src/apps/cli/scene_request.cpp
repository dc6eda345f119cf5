/*
 * Lays the scene's options under the command line's: an option the scene sets is copied into the
 * request unless the command line gave that option itself. Work is done on a copy whose set of
 * given options stays as it was, so later checks can still tell which values came from the scene.
 * Solver modes arrive as words and are turned into enum values on the way.
 */
#include "scene_request.hpp"

#include "nebrix/scene/solver_modes.hpp"

namespace nebrix::cli {

RenderRequest withSceneOptions(const RenderRequest& request, const Scene& scene) {
    RenderRequest r = request;
    // Goes by whether the option was given, not by its value, so a default typed out on the
    // command line still wins over the scene. An unset scene value changes nothing.
    auto take = [&](const char* option, auto& into, const auto& from) {
        if (from && r.given.count(option) == 0) into = *from;
    };
    const SceneOutputs& o = scene.outputs;
    take("--steps", r.steps, scene.steps);
    take("--first-order", r.firstOrder, scene.firstOrder);
    take("--threads", r.threads, scene.threads);
    take("--every", r.every, o.every);
    take("--out", r.framesFolder, o.framesFolder);
    take("--size", r.size, o.size);
    take("--filter", r.filter, o.filter);
    r.grid = scene.grid;
    // True for a size from either side, because the size text alone cannot tell a chosen size from
    // the default.
    r.sizeGiven = r.given.count("--size") > 0 || o.size.has_value();
    r.letterbox = scene.fit == "contain";
    take("--overwrite", r.overwrite, o.overwrite);
    take("--video", r.videoPath, o.videoPath);
    take("--fps", r.fps, o.fps);
    take("--metrics", r.metricsPath, o.metricsPath);
    take("--plot", r.plotPath, o.plotPath);
    take("--contact-sheet", r.sheetPath, o.sheetPath);
    take("--dump-density", r.dumpPath, o.dumpPath);
    take("--save-scene", r.saveScenePath, o.savedScenePath);
    take("--format", r.frames.format, o.format);
    take("--alpha", r.frames.alpha, o.alpha);
    take("--color", r.frames.colour, o.colour);
    take("--name", r.frames.namePattern, o.namePattern);
    take("--start-number", r.frames.startNumber, o.startNumber);
    take("--exr-type", r.frames.exrType, o.exrType);
    take("--exr-compression", r.frames.exrCompression, o.exrCompression);
    take("--exposure", r.exposure, o.exposure);
    // The reader took only the words the command line takes.
    auto mode = [&](const char* option, auto& into, const std::optional<std::string>& word, const char* other,
                    auto otherMode, auto literalMode) {
        // Only the one named word picks the other mode; any different word means Literal.
        if (word && r.given.count(option) == 0) into = *word == other ? otherMode : literalMode;
    };
    mode("--gathering", r.gathering, scene.gathering, "sharp", GatheringMode::Sharp, GatheringMode::Literal);
    mode("--pressure", r.pressure, scene.pressure, "converged", PressureMode::Converged, PressureMode::Literal);
    mode("--limiter", r.limiter, scene.limiter, "standard", LimiterMode::Standard, LimiterMode::Literal);
    take("--gathering-reach", r.reach, scene.gatheringReach);
    take("--gathering-ramp", r.gatheringRamp, scene.gatheringRamp);
    // The first target's arrival as the scene names it, or as its later
    // targets' arrivals imply it.
    take("--arrive", r.arrive, modesOf(scene).arrive);
    take("--colors", r.colors, modesOf(scene).colour);
    return r;
}

}  // namespace nebrix::cli
