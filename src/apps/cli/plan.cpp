#include "plan.hpp"

#include <cmath>
#include <filesystem>

#include "file_checks.hpp"
#include "nebrix/cli/video_pipe.hpp"
#include "nebrix/core/limits.hpp"
#include "options.hpp"
#include "resolved_scene.hpp"
#include "scene_request.hpp"

namespace nebrix::cli {

namespace {

std::optional<std::string> checkParameters(const RenderRequest& request, const Scene& s) {
    const struct {
        const char* name;
        double value;
    } parameters[] = {{"vf", s.vf}, {"vd", s.vd}, {"vg", s.vg}, {"sigma", s.sigma}, {"dt", s.dt}};
    for (const auto& p : parameters) {
        if (std::isnan(p.value)) return std::string(p.name) + " must be a number.";
        if (p.value < 0.0) return std::string(p.name) + " must not be negative.";
        if (std::isinf(p.value)) return std::string(p.name) + " must be finite.";
    }
    if (s.N < 0) return std::string("N must not be negative.");
    if (request.steps < 0) return std::string("steps must not be negative.");
    if (auto why = checkSolverSize(s.N, s.sigma)) return why;
    return std::nullopt;
}

std::optional<std::string> checkOutputOptions(const RenderRequest& request, Plan& plan) {
    if (request.every < 1) return "--every must be 1 or more (got " + std::to_string(request.every) + ").";
    if (!parseFrameSize(request.size, plan.width, plan.height))
        return "--size must be WxH with each side 1 to " + std::to_string(kMaxFrameSide) + " (got '" +
               request.size + "').";
    if (request.fps < 1 || request.fps > 240) return "--fps must be 1 to 240 (got " + std::to_string(request.fps) + ").";
    if (!request.videoPath.empty() && !videoFormatOf(request.videoPath))
        return "--video must name an .mp4 or a .gif file (got '" + request.videoPath + "').";
    plan.plotPath = request.plotPath;
    if (plan.plotPath.empty() && !request.metricsPath.empty()) {
        const std::filesystem::path metrics(request.metricsPath);
        plan.plotPath = (metrics.parent_path() / (metrics.stem().string() + "-plot.png")).string();
    }
    if (!plan.plotPath.empty() && extensionOf(plan.plotPath) != ".png" && extensionOf(plan.plotPath) != ".svg")
        return "--plot must name a .png or an .svg file (got '" + plan.plotPath + "').";
    plan.frameCount = request.steps / request.every + 1 + (request.steps % request.every != 0 ? 1 : 0);
    if (!request.framesFolder.empty() && plan.frameCount > kMaxFrames)
        return "the run would write " + std::to_string(plan.frameCount) + " frames; at most " +
               std::to_string(kMaxFrames) + " fit the frame names (raise --every).";
    plan.wantsPictures = !request.framesFolder.empty() || !request.videoPath.empty();
    plan.wantsMetrics = !request.metricsPath.empty() || !plan.plotPath.empty();
    return std::nullopt;
}

}  // namespace

std::optional<std::string> makePlan(const RenderRequest& given, Plan& plan, SolverImages& images) {
    if (auto why = resolveScene(given.configPath, given.scene, plan.scene)) return why;
    plan.request = withSceneOptions(given, plan.scene);
    const RenderRequest& request = plan.request;
    if (auto why = checkParameters(request, plan.scene)) return why;
    if (auto why = checkOutputOptions(request, plan)) return why;
    if (auto why = checkPictureDigests(plan.scene)) return why;
    if (auto why = checkResolvedScenePath(request)) return why;
    if (auto why = loadSolverImages(plan.scene, request.quiet, images)) return why;
    return checkOutputFiles(request, plan);
}

}  // namespace nebrix::cli
