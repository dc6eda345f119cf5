#include "nebrix/cli/render_run.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <string>
#include <vector>

#include "nebrix/io/atomic_file.hpp"
#include "nebrix/render/contact_sheet.hpp"
#include "nebrix/io/density_dump.hpp"
#include "nebrix/cli/exit_codes.hpp"
#include "nebrix/render/frame_drawing.hpp"
#include "nebrix/core/printable.hpp"
#include "nebrix/render/metrics.hpp"
#include "nebrix/io/picture_import.hpp"
#include "nebrix/render/plot.hpp"
#include "nebrix/io/png_file.hpp"
#include "nebrix/solver/smoke_solver.hpp"
#include "nebrix/core/limits.hpp"
#include "nebrix/cli/video_pipe.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

bool parseFrameSize(const std::string& text, int& width, int& height) {
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
    auto side = [](const std::string& digits, int& value) {
        if (digits.empty() || digits.size() > 5) return false;
        for (char c : digits)
            if (c < '0' || c > '9') return false;
        value = std::stoi(digits);
        return value >= 1 && value <= kMaxFrameSide;
    };
    return side(text.substr(0, x), width) && side(text.substr(x + 1), height);
}

bool isFrameName(const std::string& name) {
    const std::string prefix = "frame_", suffix = ".png";
    if (name.size() < prefix.size() + 6 + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    for (std::size_t k = prefix.size(); k < name.size() - suffix.size(); ++k)
        if (name[k] < '0' || name[k] > '9') return false;
    return true;
}

namespace {

constexpr long long kMaxFrames = 1000000;  // frame_000000 .. frame_999999

std::string frameName(long long index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06lld.png", index);
    return name;
}

bool hasExtension(const std::string& path, const char* extension) {
    std::string e = fs::path(path).extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e == extension;
}

std::string normalised(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? fs::path(path) : absolute).lexically_normal().string();
}

bool sameFile(const std::string& a, const std::string& b) {
    if (normalised(a) == normalised(b)) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// Everything decided before the run.
struct Plan {
    Scene scene;
    int width = 512, height = 512;
    std::string plotPath;
    std::string ffmpeg;
    std::vector<std::string> staleFrames;
    bool createFolder = false;
    long long frameCount = 0;
    bool wantsPictures = false;  // frames or video
    bool wantsMetrics = false;   // table or plot
};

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
        const fs::path metrics(request.metricsPath);
        plan.plotPath = (metrics.parent_path() / (metrics.stem().string() + "-plot.png")).string();
    }
    if (!plan.plotPath.empty() && !hasExtension(plan.plotPath, ".png") && !hasExtension(plan.plotPath, ".svg"))
        return "--plot must name a .png or an .svg file (got '" + plan.plotPath + "').";
    plan.frameCount = request.steps / request.every + 1 + (request.steps % request.every != 0 ? 1 : 0);
    if (!request.framesFolder.empty() && plan.frameCount > kMaxFrames)
        return "the run would write " + std::to_string(plan.frameCount) + " frames; at most " +
               std::to_string(kMaxFrames) + " fit the frame names (raise --every).";
    plan.wantsPictures = !request.framesFolder.empty() || !request.videoPath.empty();
    plan.wantsMetrics = !request.metricsPath.empty() || !plan.plotPath.empty();
    return std::nullopt;
}

std::optional<std::string> loadImages(const Scene& scene, bool quiet, RawImage& source, RawImage& target,
                                      std::vector<std::string>& notes) {
    const struct {
        const char* role;
        const std::string& path;
        RawImage& image;
    } images[] = {{"source", scene.sourcePath, source}, {"target", scene.targetPath, target}};
    for (const auto& i : images) {
        std::string description;
        if (auto why = loadSolverImage(i.role, i.path, scene.N, i.image, description)) return why;
        if (auto why = checkImageLength(i.role, i.image, scene.N))
            return *why + " File: " + i.path +
                   " (not a PNG, PGM/PPM or JPEG picture, so it is read as a raw file).";
        if (!quiet && description.rfind("raw", 0) != 0)
            notes.push_back(std::string(i.role) + " " + i.path + ": " + description);
    }
    return std::nullopt;
}

std::optional<std::string> checkOutputs(const RenderRequest& request, Plan& plan) {
    if (!request.videoPath.empty()) {
        plan.ffmpeg = findExecutable("ffmpeg");
        if (plan.ffmpeg.empty())
            return "--video needs ffmpeg, which is not installed (on Debian: apt-get install ffmpeg); "
                   "leave out --video to write the frames only.";
    }

    const struct {
        const char* option;
        const std::string& path;
    } files[] = {{"--dump-density", request.dumpPath}, {"--video", request.videoPath},
                 {"--metrics", request.metricsPath},   {"--plot", plan.plotPath},
                 {"--contact-sheet", request.sheetPath}};
    const struct {
        const char* what;
        std::string path;
    } inputs[] = {{"the source picture", plan.scene.sourcePath},
                  {"the target picture", plan.scene.targetPath},
                  {"the scene file", request.configPath.value_or("")}};

    for (std::size_t a = 0; a < std::size(files); ++a) {
        const std::string& path = files[a].path;
        if (path.empty()) continue;
        std::error_code ec;
        if (fs::is_directory(path, ec)) return std::string(files[a].option) + " " + path + " is a folder, not a file.";
        for (const auto& input : inputs)
            if (!input.path.empty() && sameFile(path, input.path))
                return std::string(files[a].option) + " " + path + " would overwrite " + input.what + ".";
        for (std::size_t b = 0; b < a; ++b)
            if (!files[b].path.empty() && sameFile(path, files[b].path))
                return std::string(files[b].option) + " and " + files[a].option + " name the same file " + path + ".";
        if (auto why = probeWritableFolder(folderOf(path))) return std::string(files[a].option) + ": " + *why + ".";
    }

    if (!request.framesFolder.empty()) {
        const std::string& folder = request.framesFolder;
        std::error_code ec;
        if (fs::exists(folder, ec)) {
            if (!fs::is_directory(folder, ec)) return "--out " + folder + " is not a folder.";
            if (auto why = probeWritableFolder(folder)) return "--out: " + *why + ".";
            for (const auto& entry : fs::directory_iterator(folder, ec))
                if (isFrameName(entry.path().filename().string())) plan.staleFrames.push_back(entry.path().string());
            if (ec) return "--out: cannot list the folder " + folder + ": " + ec.message() + ".";
            std::sort(plan.staleFrames.begin(), plan.staleFrames.end());
            for (const auto& input : inputs)
                for (const auto& frame : plan.staleFrames)
                    if (!input.path.empty() && sameFile(frame, input.path))
                        return "--out " + folder + ": its frame files would replace " + input.what + " " + input.path + ".";
            if (!plan.staleFrames.empty() && !request.overwrite)
                return "--out " + folder + " already holds frames of an earlier run (" +
                       fs::path(plan.staleFrames.front()).filename().string() +
                       ", ...); pass --overwrite to replace them or choose another folder.";
        } else {
            // It will be created after the last check; its nearest existing
            // ancestor must take it.
            fs::path ancestor = fs::absolute(folder, ec).lexically_normal();
            while (!ancestor.empty() && !fs::exists(ancestor, ec) && ancestor != ancestor.parent_path())
                ancestor = ancestor.parent_path();
            if (auto why = probeWritableFolder(ancestor.string())) return "--out " + folder + ": " + *why + ".";
            plan.createFolder = true;
        }
    }
    return std::nullopt;
}

bool densityFinite(const SmokeSolver& solver) {
    for (double d : solver.density)
        if (!std::isfinite(d)) return false;
    return true;
}

// The outputs that grow as the run goes.
class Outputs {
public:
    Outputs(const RenderRequest& request, const Plan& plan, const SmokeSolver& solver)
        : request_(request), plan_(plan), solver_(solver), chosen_(sheetFrames(static_cast<std::size_t>(plan.frameCount))) {}

    std::optional<std::string> open() {
        if (plan_.createFolder) {
            std::error_code ec;
            fs::create_directories(request_.framesFolder, ec);
            if (ec) return "--out: cannot create the folder " + request_.framesFolder + ": " + ec.message() + ".";
        }
        for (const auto& stale : plan_.staleFrames) {
            std::error_code ec;
            fs::remove(stale, ec);
            if (ec) return "--overwrite: cannot remove " + stale + ": " + ec.message() + ".";
        }
        if (!request_.metricsPath.empty()) {
            if (auto why = metricsFile_.open(request_.metricsPath)) return why;
            metricsFile_.write(metricsHeader());
        }
        if (!request_.videoPath.empty())
            if (auto why = video_.open(plan_.ffmpeg, request_.videoPath, *videoFormatOf(request_.videoPath),
                                       plan_.width, plan_.height, request_.fps))
                return why;
        if (!request_.sheetPath.empty()) {
            tiles_.push_back({"SOURCE", tile(solver_.density)});
            tiles_.push_back({"TARGET", tile(solver_.target)});
        }
        return std::nullopt;
    }

    // Records the present density as the next frame.
    std::optional<std::string> frame(long long step) {
        const std::size_t index = static_cast<std::size_t>(written_);
        ++written_;
        lastStep_ = step;
        if (plan_.wantsMetrics) {
            const FrameMetrics row = measure(step, solver_.density, solver_.target, solver_.N);
            if (metricsFile_.isOpen()) metricsFile_.write(metricsRow(row));
            keepForPlot(row);
        }
        if (plan_.wantsPictures) {
            const GreyPicture picture = drawDensity(solver_.density, solver_.N, plan_.width, plan_.height);
            if (!request_.framesFolder.empty()) {
                const std::string path = (fs::path(request_.framesFolder) / frameName(static_cast<long long>(index))).string();
                if (auto why = writePng(path, picture)) return why;
                ++framesOnDisk_;
            }
            if (video_.isOpen())
                if (auto why = video_.write(picture)) return why;
        }
        if (!request_.sheetPath.empty()) {
            const bool chosen = std::find(chosen_.begin(), chosen_.end(), index) != chosen_.end();
            SheetTile t{"STEP " + std::to_string(step), tile(solver_.density)};
            if (chosen) {
                tiles_.push_back(std::move(t));
                lastOnSheet_ = true;
            } else {
                last_ = std::move(t);
                lastOnSheet_ = false;
            }
        }
        return std::nullopt;
    }

    // Finishes every output; returns the failures, one per output.
    std::vector<std::string> finish() {
        std::vector<std::string> failures;
        if (metricsFile_.isOpen())
            if (auto why = metricsFile_.commit()) failures.push_back(*why);
        if (!plan_.plotPath.empty()) {
            std::optional<std::string> why;
            if (hasExtension(plan_.plotPath, ".svg")) why = writeFileAtomically(plan_.plotPath, plotSvg(rowsToPlot()));
            else why = writePng(plan_.plotPath, plotPicture(rowsToPlot()));
            if (why) failures.push_back(*why);
        }
        if (!request_.sheetPath.empty()) {
            // A run that ended early shows its last frame too.
            if (!lastOnSheet_ && written_ > 0) tiles_.push_back(std::move(last_));
            if (auto why = writePng(request_.sheetPath, contactSheet(tiles_))) failures.push_back(*why);
        }
        if (video_.isOpen())
            if (auto why = video_.finish()) failures.push_back(*why);
        return failures;
    }

    void abandonVideo() { video_.abandon(); }
    long long written() const { return written_; }
    long long framesOnDisk() const { return framesOnDisk_; }
    long long lastStep() const { return lastStep_; }

private:
    // The table gets every row; the plot needs no more than a picture can
    // show, so a run of any length keeps a bounded number: rows whose index
    // is a multiple of a stride that doubles whenever the count would pass
    // the bound, plus always the latest row.
    void keepForPlot(const FrameMetrics& row) {
        if (plotSeen_ % plotStride_ == 0) {
            if (plotRows_.size() == kMaxPlotRows) {
                std::vector<FrameMetrics> half;
                for (std::size_t k = 0; k < plotRows_.size(); k += 2) half.push_back(plotRows_[k]);
                plotRows_.swap(half);
                plotStride_ *= 2;
            }
            if (plotSeen_ % plotStride_ == 0) plotRows_.push_back(row);
        }
        latest_ = row;
        ++plotSeen_;
    }

    std::vector<FrameMetrics> rowsToPlot() const {
        std::vector<FrameMetrics> rows = plotRows_;
        if (plotSeen_ > 0 && (rows.empty() || rows.back().step != latest_.step)) rows.push_back(latest_);
        return rows;
    }

    GreyPicture tile(const std::vector<double>& field) const {
        return drawDensity(field, solver_.N, kSheetTileSize, kSheetTileSize);
    }

    const RenderRequest& request_;
    const Plan& plan_;
    const SmokeSolver& solver_;
    std::vector<std::size_t> chosen_;
    AtomicOutputFile metricsFile_;
    VideoPipe video_;
    static constexpr std::size_t kMaxPlotRows = 20000;
    std::vector<FrameMetrics> plotRows_;
    std::size_t plotSeen_ = 0;
    std::size_t plotStride_ = 1;
    FrameMetrics latest_;
    std::vector<SheetTile> tiles_;
    SheetTile last_;
    bool lastOnSheet_ = true;
    long long written_ = 0;
    long long framesOnDisk_ = 0;
    long long lastStep_ = 0;
};

std::string listOutputs(const RenderRequest& request, const Plan& plan, const Outputs& outputs) {
    std::string text;
    auto add = [&](const std::string& what) { text += (text.empty() ? "" : "; ") + what; };
    if (!request.framesFolder.empty())
        add(std::to_string(outputs.framesOnDisk()) + " frames in " + request.framesFolder);
    if (!request.videoPath.empty()) add("video " + request.videoPath);
    if (!request.metricsPath.empty()) add("metrics " + request.metricsPath);
    if (!plan.plotPath.empty()) add("plot " + plan.plotPath);
    if (!request.sheetPath.empty()) add("contact sheet " + request.sheetPath);
    return text;
}

// In the sharp mode, the steps where the gathering's sub-step cap bound
// (it then ran with a smaller coefficient for that step); nothing otherwise.
std::string capNote(const SharpReport& report) {
    if (report.cappedSteps == 0) return {};
    return ", sub-step cap bound in " + std::to_string(report.cappedSteps) + " of " + std::to_string(report.steps) +
           " steps";
}

}  // namespace

int runRender(const RenderRequest& request, RunContext& context) {
    auto fail = [&](const std::string& message) {
        context.err << "nebrix-render: " << printable(message) << '\n';
        return kExitBadInput;
    };
    Plan plan;
    if (auto why = resolveScene(request.configPath, request.scene, plan.scene)) return fail(*why);
    const Scene& scene = plan.scene;
    if (auto why = checkParameters(request, scene)) return fail(*why);
    if (auto why = checkOutputOptions(request, plan)) return fail(*why);

    RawImage source, target;
    std::vector<std::string> notes;
    if (auto why = loadImages(scene, request.quiet, source, target, notes)) return fail(*why);
    if (auto why = checkOutputs(request, plan)) return fail(*why);

    std::optional<SmokeSolver> solver;
    try {
        solver.emplace(scene.N, scene.vf, scene.vd, scene.vg, scene.sigma, scene.dt, source, target);
        solver->setThreads(request.threads);
        if (const SolverOptions options = sharpOptions(request); !options.literal()) solver->setOptions(options);
    } catch (const std::system_error& e) {
        return fail(std::string("cannot start the solver's threads: ") + e.what());
    } catch (const std::bad_alloc&) {
        return fail("not enough memory for a grid of N = " + std::to_string(scene.N) + ".");
    } catch (const std::invalid_argument& e) {
        return fail(e.what());
    }
    RawImage().swap(source);
    RawImage().swap(target);

    Outputs outputs(request, plan, *solver);
    if (auto why = outputs.open()) return fail(*why);
    for (const auto& note : notes) context.err << "nebrix-render: " << printable(note) << '\n';

    const bool wantsFrames = plan.wantsPictures || plan.wantsMetrics || !request.sheetPath.empty();
    std::optional<std::string> outputFailure;
    if (wantsFrames) outputFailure = outputs.frame(0);

    Progress progress(context.err, request.quiet ? ProgressStyle::Quiet : context.progress, request.steps);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    Clock::duration solving{};
    long long done = 0;
    bool diverged = false, interrupted = false;
    while (!outputFailure && done < request.steps) {
        if (context.stopRequested && *context.stopRequested) {
            interrupted = true;
            break;
        }
        const auto before = Clock::now();
        solver->step(request.firstOrder);
        const bool finite = densityFinite(*solver);
        solving += Clock::now() - before;
        if (!finite) {
            diverged = true;
            break;
        }
        ++done;
        if (wantsFrames && (done % request.every == 0 || done == request.steps)) outputFailure = outputs.frame(done);
        progress.update(done, std::chrono::duration<double>(Clock::now() - start).count());
    }
    progress.finish(done, std::chrono::duration<double>(Clock::now() - start).count());

    if (outputFailure) {
        context.err << "nebrix-render: " << printable(*outputFailure) << " (at step " << done << ")\n";
        outputs.abandonVideo();
        for (const auto& why : outputs.finish()) context.err << "nebrix-render: " << printable(why) << '\n';
        return kExitOutputFailed;
    }
    const std::vector<std::string> failures = outputs.finish();
    for (const auto& why : failures) context.err << "nebrix-render: " << printable(why) << '\n';
    const std::string kept = wantsFrames && outputs.written() > 0
                                 ? " The outputs hold the frames up to step " + std::to_string(outputs.lastStep()) + "."
                                 : std::string();

    if (diverged) {
        context.err << "nebrix-render: the density became non-finite at step " << done + 1 << " of "
                    << request.steps << "; lower vg or dt. No dump was written." << kept << '\n';
        return kExitDiverged;
    }
    if (interrupted) {
        context.err << "nebrix-render: interrupted after step " << done << " of " << request.steps
                    << "; no dump was written." << kept << '\n';
        return kExitInterrupted;
    }
    if (!failures.empty()) return kExitOutputFailed;

    if (!request.dumpPath.empty())
        if (auto why = nebrix::writeDensityDump(request.dumpPath, solver->copyDensity()); !why.empty()) {
            context.err << "nebrix-render: " << printable(why) << '\n';
            return kExitOutputFailed;
        }

    const FrameMetrics r = measure(done, solver->density, solver->target, solver->N);
    const double seconds = std::chrono::duration<double>(solving).count();
    char summary[256];
    std::snprintf(summary, sizeof summary, "steps %lld, %.3f ms/step, mass %.9g, min %.9g, max %.9g", done,
                  done > 0 ? 1000.0 * seconds / static_cast<double>(done) : 0.0, r.mass, r.min, r.max);
    context.out << summary << capNote(solver->sharpReport()) << '\n' << std::flush;
    if (!request.quiet)
        if (const std::string list = listOutputs(request, plan, outputs); !list.empty())
            context.err << "nebrix-render: wrote " << printable(list) << '\n';
    return kExitDone;
}

}  // namespace nebrix::cli
