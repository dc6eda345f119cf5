#include "plan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>

#include "nebrix/outputs/output_checks.hpp"
#include "nebrix/outputs/outputs_plan.hpp"
#include "nebrix/outputs/video_pipe.hpp"
#include "nebrix/core/limits.hpp"
#include "nebrix/outputs/frame_size.hpp"
#include "nebrix/scene/resolved_scene.hpp"
#include "save_scene.hpp"
#include "scene_confinement.hpp"
#include "scene_request.hpp"

namespace nebrix::cli {

namespace {

std::optional<std::string> checkParameters(const RenderRequest& request, const Scene& s) {
    if (auto why = checkSceneNumbers(s)) return why;
    if (request.steps < 0) return std::string("steps must not be negative.");
    return std::nullopt;
}

std::optional<std::string> checkOutputOptions(const RenderRequest& request, Plan& plan) {
    if (request.every < 1) return "--every must be 1 or more (got " + std::to_string(request.every) + ").";
    if (!parseFrameSize(request.size, plan.outputs.width, plan.outputs.height))
        return "--size must be WxH with each side 1 to " + std::to_string(kMaxFrameSide) + " (got '" +
               request.size + "').";
    if (request.fps < 1 || request.fps > 240) return "--fps must be 1 to 240 (got " + std::to_string(request.fps) + ").";
    const FrameOptions& f = request.frames;
    // The look (--alpha, --color) shapes a video too.
    const bool look = f.alpha || !f.colour.empty();
    if (request.framesFolder.empty() && (!f.format.empty() || !f.namePattern.empty() || f.startNumber != 0 ||
                                         !f.exrType.empty() || !f.exrCompression.empty() ||
                                         (look && request.videoPath.empty())))
        return "--format, --alpha, --color, --name, --start-number and the --exr options shape the frames of --out "
               "(--alpha and --color a --video's too); give --out.";
    if (auto why = resolveFrameWriting(f, plan.outputs.frames)) return why;
    if (!request.videoPath.empty() && !videoFormatOf(request.videoPath))
        return "--video must name an .mp4, .webm, .mov or .gif file (got '" + request.videoPath + "').";
    plan.outputs.plotPath = request.plotPath.empty() ? plotBesideMetrics(request.metricsPath) : request.plotPath;
    if (!plan.outputs.plotPath.empty() && extensionOf(plan.outputs.plotPath) != ".png" && extensionOf(plan.outputs.plotPath) != ".svg")
        return "--plot must name a .png or an .svg file (got '" + plan.outputs.plotPath + "').";
    // Counted without a sign: steps / every + 2 passes the largest long long
    // when every is 1 and steps is near it.
    const unsigned long long frames = framesOfRun(request.steps, request.every);
    plan.outputs.frameCount = static_cast<long long>(
        std::min<unsigned long long>(frames, static_cast<unsigned long long>(std::numeric_limits<long long>::max())));
    if (!request.framesFolder.empty() && frames > static_cast<unsigned long long>(kMaxFrames))
        return "the run would write " + std::to_string(frames) + " frames; at most " +
               std::to_string(kMaxFrames) + " fit the frame names (raise --every).";
    OutputsPlan& o = plan.outputs;
    o.framesFolder = request.framesFolder;
    o.videoPath = request.videoPath;
    o.metricsPath = request.metricsPath;
    o.sheetPath = request.sheetPath;
    o.dumpPath = request.dumpPath;
    o.steps = request.steps;
    o.every = request.every;
    o.fps = request.fps;
    o.alphaAsked = request.frames.alpha;
    o.firstOrder = request.firstOrder;
    o.modes = sharpOptions(request);
    o.wantsPictures = !o.framesFolder.empty() || !o.videoPath.empty();
    o.wantsMetrics = !o.metricsPath.empty() || !o.plotPath.empty();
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
    Plan scratch;
    if (auto why = checkParameters(request, scene)) return why;
    return checkOutputOptions(request, scratch);
}

std::optional<std::string> makePlan(const RenderRequest& given, Plan& plan, ScenePictures& images,
                                    const volatile std::sig_atomic_t* stop) {
    SceneOverrides overrides = given.scene;
    if (given.given.count("--steps") > 0) overrides.steps = given.steps;
    if (auto why = resolveScene(given.configPath, overrides, plan.scene)) return why;
    plan.request = withSceneOptions(given, plan.scene);
    const RenderRequest& request = plan.request;
    if (auto why = checkParameters(request, plan.scene)) return why;
    if (auto why = checkOutputOptions(request, plan)) return why;
    if (auto why = checkSceneOutputsConfined(request, plan.outputs.plotPath)) return why;
    if (auto why = checkPictureDigests(plan.scene)) return why;
    if (auto why = checkResolvedScenePath(request, plan.scene)) return why;
    if (auto why = loadScenePictures(plan.scene, request.quiet, images, stop)) return why;
    plan.outputs.scene = plan.scene;
    return checkOutputFiles(request, plan);
}

}  // namespace nebrix::cli
