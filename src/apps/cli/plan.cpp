#include "plan.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>

#include "nebrix/outputs/output_checks.hpp"
#include "nebrix/outputs/outputs_plan.hpp"
#include "nebrix/core/limits.hpp"
#include "nebrix/scene/resolved_scene.hpp"
#include "nebrix/scene/solver_modes.hpp"
#include "command_line/output_options.hpp"
#include "save_scene.hpp"
#include "scene_confinement.hpp"
#include "scene_request.hpp"

namespace nebrix::cli {

namespace {

std::optional<std::string> checkParameters(const RenderRequest& request, const Scene& s) {
    if (auto why = checkSceneNumbers(s)) return why;
    if (s.grid)
        if (auto why = checkSolverSize(*s.grid, s.sigma)) return why;
    if (auto why = checkModes(SolverModes{request.gathering, request.reach, request.gatheringRamp, request.pressure,
                                          request.limiter, request.arrive, request.colors},
                              s))
        return why;
    if (request.steps < 0) return std::string("steps must not be negative.");
    // The flow carries the smoke near the shape and the gathering finishes
    // it: without one the arrival step would come and go with no shape.
    if (request.arrive && s.vg == 0.0 && s.vgKeys.empty())
        return std::string("--arrive needs a gathering weight above 0: the flow brings the smoke near the target and "
                           "the gathering forms the shape, which vg = 0 turns off (leave --vg out for the "
                           "flow-driven mode's 0.05).");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> checkOutputFiles(const RenderRequest& request, Plan& plan) {
    // A plot that --metrics brought without --plot is named as such, so that
    // a message never blames an option that was not given.
    const std::string plotLabel = request.plotPath.empty() ? "--metrics' plot" : "--plot";
    const std::vector<NamedFile> outputs = {
        {"--dump-density", request.dumpPath}, {"--video", request.videoPath},
        {"--metrics", request.metricsPath},   {plotLabel, plan.outputs.plotPath},
        {"--contact-sheet", request.sheetPath}, {"--save-scene", request.saveScenePath}};
    const std::vector<NamedFile> inputs = {{"the source picture", plan.scene.sourcePath},
                                           {"the target picture", plan.scene.targetPath},
                                           {"the scene file", request.configPath.value_or("")}};
    return nebrix::checkOutputFiles(outputs, inputs, request.overwrite, request.resume, plan.outputs);
}

std::optional<std::string> checkRequestOptions(const RenderRequest& request, const Scene& scene) {
    OutputsPlan scratch;
    if (auto why = checkParameters(request, scene)) return why;
    return checkOutputOptions(request, scratch);
}

std::optional<std::string> resolveRequest(const RenderRequest& given, Scene& scene, RenderRequest& request,
                                          std::optional<std::string>* note) {
    SceneOverrides overrides = given.scene;
    // The scene file's times in frames and seconds count the frames this run
    // writes; a value out of range is refused with the output options.
    if (given.given.count("--every") > 0 && given.every >= 1) overrides.every = given.every;
    if (given.given.count("--fps") > 0 && given.fps >= 1 && given.fps <= 240) overrides.fps = given.fps;
    if (given.given.count("--steps") > 0 && !given.stepsTime) overrides.steps = given.steps;
    if (auto why = resolveScene(given.configPath, overrides, scene)) return why;
    request = withSceneOptions(given, scene);
    if (auto why = resolveTimes(request, scene)) return why;
    // A length in frames or seconds is known in steps only now; it lifts the
    // scene file's steps for the checks of its keyframes and targets as a
    // length in steps does.
    if ((given.stepsTime || given.frameCount) && given.configPath && isTomlScene(*given.configPath)) {
        overrides.steps = request.steps;
        if (auto why = resolveScene(given.configPath, overrides, scene)) return why;
        request = withSceneOptions(given, scene);
        if (auto why = resolveTimes(request, scene)) return why;
    }
    const auto said = arrivalGathering(request.arrive.has_value(), scene);
    if (note) *note = said;
    return std::nullopt;
}

std::optional<std::string> makePlan(const RenderRequest& given, Plan& plan, ScenePictures& images,
                                    const volatile std::sig_atomic_t* stop) {
    std::optional<std::string> note;
    if (auto why = resolveRequest(given, plan.scene, plan.request, &note)) return why;
    const RenderRequest& request = plan.request;
    if (auto why = checkParameters(request, plan.scene)) return why;
    if (auto why = checkOutputOptions(request, plan.outputs)) return why;
    if (auto why = checkSceneOutputsConfined(request, plan.outputs.plotPath)) return why;
    if (auto why = checkPictureDigests(plan.scene)) return why;
    if (auto why = checkResolvedScenePath(request, plan.scene)) return why;
    // The colour mode as the run takes it (the command line's over the
    // scene file's) says how the pictures are read.
    if (request.colors) plan.scene.colors = colourModeName(*request.colors);
    if (auto why = loadScenePictures(plan.scene, request.quiet, images, stop)) return why;
    if (note && !request.quiet) images.notes.insert(images.notes.begin(), *note);
    plan.outputs.scene = plan.scene;
    return checkOutputFiles(request, plan);
}

}  // namespace nebrix::cli
