#include "plan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>

#include "file_checks.hpp"
#include "nebrix/cli/video_pipe.hpp"
#include "nebrix/core/limits.hpp"
#include "options.hpp"
#include "nebrix/scene/resolved_scene.hpp"
#include "nebrix/scene/solver_modes.hpp"
#include "save_scene.hpp"
#include "scene_confinement.hpp"
#include "scene_request.hpp"

namespace nebrix::cli {

namespace {

// Whether path, as written or with its links followed, lies in /dev or /proc.
bool inSystemFolder(const std::string& path) {
    auto inside = [](const std::filesystem::path& p) {
        const std::string text = p.string();
        return text.rfind("/dev/", 0) == 0 || text.rfind("/proc/", 0) == 0;
    };
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (!ec && inside(absolute.lexically_normal())) return true;
    const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
    return !ec && inside(real);
}

// Whether --metrics alone brings a plot beside the table: only for a table
// that is or will be a plain file. A device, a pipe or a terminal
// (/dev/stdout, say) has no folder of the user's beside it, and a plot
// dropped into /dev or /proc would be no one's.
bool derivesPlot(const std::string& metricsPath) {
    if (metricsPath.empty()) return false;
    struct stat info {};
    if (::stat(metricsPath.c_str(), &info) == 0) return S_ISREG(info.st_mode) && !inSystemFolder(metricsPath);
    return errno == ENOENT && !inSystemFolder(metricsPath);
}

std::optional<std::string> checkParameters(const RenderRequest& request, const Scene& s) {
    if (auto why = checkSceneNumbers(s)) return why;
    if (auto why = checkModes(SolverModes{request.gathering, request.reach, request.gatheringRamp, request.pressure,
                                          request.limiter, request.arrive},
                              s))
        return why;
    if (request.steps < 0) return std::string("steps must not be negative.");
    return std::nullopt;
}

std::optional<std::string> checkOutputOptions(const RenderRequest& request, Plan& plan) {
    if (request.every < 1) return "--every must be 1 or more (got " + std::to_string(request.every) + ").";
    if (!parseFrameSize(request.size, plan.width, plan.height))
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
    if (auto why = resolveFrameWriting(f, plan.frames)) return why;
    if (!request.videoPath.empty() && !videoFormatOf(request.videoPath))
        return "--video must name an .mp4, .webm, .mov or .gif file (got '" + request.videoPath + "').";
    plan.plotPath = request.plotPath;
    if (plan.plotPath.empty() && derivesPlot(request.metricsPath)) {
        const std::filesystem::path metrics(request.metricsPath);
        plan.plotPath = (metrics.parent_path() / (metrics.stem().string() + "-plot.png")).string();
    }
    if (!plan.plotPath.empty() && extensionOf(plan.plotPath) != ".png" && extensionOf(plan.plotPath) != ".svg")
        return "--plot must name a .png or an .svg file (got '" + plan.plotPath + "').";
    // Counted without a sign: steps / every + 2 passes the largest long long
    // when every is 1 and steps is near it.
    const unsigned long long frames = static_cast<unsigned long long>(request.steps / request.every) + 1 +
                                      (request.steps % request.every != 0 ? 1 : 0);
    plan.frameCount = static_cast<long long>(
        std::min<unsigned long long>(frames, static_cast<unsigned long long>(std::numeric_limits<long long>::max())));
    if (!request.framesFolder.empty() && frames > static_cast<unsigned long long>(kMaxFrames))
        return "the run would write " + std::to_string(frames) + " frames; at most " +
               std::to_string(kMaxFrames) + " fit the frame names (raise --every).";
    plan.wantsPictures = !request.framesFolder.empty() || !request.videoPath.empty();
    plan.wantsMetrics = !request.metricsPath.empty() || !plan.plotPath.empty();
    return std::nullopt;
}

}  // namespace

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
    if (auto why = checkSceneOutputsConfined(request, plan.plotPath)) return why;
    if (auto why = checkPictureDigests(plan.scene)) return why;
    if (auto why = checkResolvedScenePath(request, plan.scene)) return why;
    if (auto why = loadScenePictures(plan.scene, request.quiet, images, stop)) return why;
    return checkOutputFiles(request, plan);
}

}  // namespace nebrix::cli
