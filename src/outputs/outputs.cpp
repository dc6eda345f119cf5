#include "nebrix/outputs/outputs.hpp"

#include "nebrix/scene/frame_attributes.hpp"
#include "nebrix/scene/solver_modes.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <new>

#include "nebrix/core/version.hpp"
#include "nebrix/io/density_dump.hpp"
#include "nebrix/io/input_file.hpp"
#include "nebrix/io/picture_decoder.hpp"
#include "nebrix/io/exr_file.hpp"
#include "nebrix/io/layered_png.hpp"
#include "nebrix/io/npy_file.hpp"
#include "nebrix/io/path_names.hpp"
#include "nebrix/io/png_file.hpp"
#include "nebrix/render/colour_frames.hpp"
#include "nebrix/render/frame_drawing.hpp"
#include "nebrix/render/layered_frames.hpp"
#include "nebrix/render/plot.hpp"
#include "nebrix/outputs/frame_encoding.hpp"
#include "nebrix/outputs/frame_size.hpp"

namespace nebrix {

namespace {

// The colour the solver's smoke carries; nothing for grey smoke.
std::array<std::vector<double>, 3> colourOf(const SmokeSolver& solver) {
    if (!solver.carriesColour()) return {};
    return {solver.colorR, solver.colorG, solver.colorB};
}

}  // namespace

namespace fs = std::filesystem;


std::optional<std::string> readGreyFrame(const std::string& path, int width, int height, GreyPicture& picture) {
    InputFile in;
    if (auto why = in.open(path)) return "cannot read " + path + ": " + *why + ".";
    std::string bytes;
    // A grey PNG of width x height is never larger than its pixels plus
    // what zlib adds to stored blocks and the chunks' own bytes.
    const std::size_t bound = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2 + 65536;
    while (!in.atEnd() && bytes.size() <= bound)
        if (auto why = in.readMore(bytes, bound + 1 - bytes.size())) return "cannot read " + path + ": " + *why + ".";
    if (bytes.size() > bound || recogniseFormat(bytes) != PictureFormat::Png)
        return path + " is not a grey PNG frame of this run.";
    LumaPicture luma;
    if (auto why = decodePicture(bytes, PictureFormat::Png, luma)) return path + ": " + *why;
    if (luma.width != width || luma.height != height)
        return path + " is " + std::to_string(luma.width) + "x" + std::to_string(luma.height) + ", not " +
               std::to_string(width) + "x" + std::to_string(height) + ".";
    picture = GreyPicture(width, height);
    // The decoder gives grey levels as luma, which sums three weights that
    // need not make exactly 1: a grey level comes back within rounding.
    for (std::size_t k = 0; k < picture.pixels.size(); ++k) {
        const double value = luma.values[k];
        if (!(value >= -0.5 && value < 255.5)) return path + " is not a grey PNG frame of this run.";
        const long level = std::lround(value);
        if (std::abs(value - static_cast<double>(level)) > 1e-6) return path + " is not a grey PNG frame of this run.";
        picture.pixels[k] = static_cast<std::uint8_t>(level);
    }
    return std::nullopt;
}

Outputs::Outputs(const OutputsPlan& plan, const SmokeSolver& solver)
    : plan_(plan), solver_(solver), chosen_(sheetFrames(static_cast<std::size_t>(plan.frameCount))),
      modes_(plan.modes), exrSettings_(plan.frames.exr) {
    exrSettings_.framesPerSecond = plan.fps;
    const bool forms = plan.modes.gathering == GatheringMode::Sharp || plan.modes.flowDriven();
    exposure_ = exposureLevel(plan.exposure, solver.target, solver.grid(), forms);
}

// A field as the pictures show it; at an exposure of 1, the field itself.
// The premultiplied colour goes with its density, so that the colour
// itself stays as it is.
std::array<std::vector<double>, 3> Outputs::shownColour() const {
    std::array<std::vector<double>, 3> colour = colourOf(solver_);
    if (exposure_ != 1.0)
        for (std::vector<double>& c : colour)
            if (!c.empty()) c = exposed(c, exposure_);
    return colour;
}

std::vector<double> Outputs::shownField(const std::vector<double>& field) const {
    return exposure_ == 1.0 ? field : exposed(field, exposure_);
}

std::optional<std::string> Outputs::open() {
    if (plan_.createFolder) {
        std::error_code ec;
        fs::create_directories(plan_.framesFolder, ec);
        if (ec) return "--out: cannot create the folder " + plan_.framesFolder + ": " + ec.message() + ".";
        // Another run may have made it in the meantime.
        if (auto why = createdLock_.take(plan_.framesFolder)) return why;
    }
    if (!plan_.framesFolder.empty())
        folder_ = (createdLock_.held() ? createdLock_ : plan_.lock).folderPath();
    if (auto why = earlier_.setAside(folder_, plan_.staleFrames)) return shown(*why);
    if (!folder_.empty() && folder_ != plan_.framesFolder)
        for (const std::string* path : {&plan_.metricsPath, &plan_.plotPath, &plan_.sheetPath,
                                        &plan_.videoPath, &plan_.dumpPath}) {
            std::error_code ec;
            if (!path->empty() && fs::equivalent(folderOf(*path), plan_.framesFolder, ec) && !ec)
                placed_[*path] = inFolder(fs::path(*path).filename().string());
        }
    if (!plan_.metricsPath.empty()) {
        if (auto why = metricsFile_.open(placed(plan_.metricsPath))) {
            earlier_.restore({});
            return shown(*why);
        }
        metricsFile_.write(metricsHeader(reportsMotion(solver_.options())));
        for (const FrameMetrics& row : rows_) metricsFile_.write(metricsRow(row));
    }
    if (!plan_.videoPath.empty()) {
        // The video in the frames' colour; with their alpha where it keeps one.
        const VideoFormat format = *videoFormatOf(plan_.videoPath);
        videoLook_ = {plan_.alphaAsked && videoHasAlpha(format), plan_.frames.look.colour};
        const Colour c = videoLook_.colour;
        const bool white = c.r == 255 && c.g == 255 && c.b == 255;
        VideoInput input;
        if (plan_.colour) {
            // The smoke's own colours, RGB (with alpha where the format keeps it).
            input.channels = videoLook_.alpha ? 4 : 3;
        } else if (format == VideoFormat::Gif && !white) {
            input.palette = true;
            // Level k of the grey frame is the colour at k/255, as the frames draw it.
            videoPalette_.resize(1024);
            for (int k = 0; k < 256; ++k) {
                const auto level = [&](std::uint8_t top) { return static_cast<std::uint8_t>((top * k + 127) / 255); };
                const std::uint8_t bgra[4] = {level(c.b), level(c.g), level(c.r), 255};
                std::copy(bgra, bgra + 4, videoPalette_.begin() + 4 * k);
            }
        } else if (format != VideoFormat::Gif) {
            input.channels = frameChannels(videoLook_);
        }
        videoGrey_ = input.plain() && white && !plan_.colour;
        if (auto why = video_.open(plan_.ffmpeg, placed(plan_.videoPath), format, plan_.width, plan_.height,
                                   plan_.fps, input)) {
            metricsFile_.discard();
            earlier_.restore({});
            return shown(*why);
        }
        if (resumed_)
            if (auto why = replayVideo()) {
                video_.abandon();
                metricsFile_.discard();
                earlier_.restore({});
                return shown(*why);
            }
    }
    if (plan_.wantsPictures && (!plan_.framesFolder.empty() || video_.isOpen())) {
        // A handful of frames in waiting: enough to ride out a slow write,
        // few enough that a large grid keeps memory flat.
        const std::size_t frameBytes = solver_.density.size() * sizeof(double);
        const std::size_t capacity = std::clamp<std::size_t>((std::size_t{32} << 20) / std::max<std::size_t>(frameBytes, 1), 2, 16);
        queue_ = std::make_unique<FrameQueue>([this](const FrameQueue::Job& job) { return writeJob(job); },
                                              [this]() -> std::optional<std::string> {
                                                  auto why = frameFiles_.publish();
                                                  return why;
                                              },
                                              capacity);
    }
    if (!plan_.sheetPath.empty() && !resumed_) {
        tiles_.push_back(tile("SOURCE", solver_.density, {solver_.colorR, solver_.colorG, solver_.colorB}));
        tiles_.push_back(
            tile("TARGET", solver_.target, {solver_.targetColorR, solver_.targetColorG, solver_.targetColorB}));
    }
    return std::nullopt;
}

std::optional<std::string> Outputs::frame(long long step) {
    // A frame that failed on the frames' own thread stops the run before
    // this step leaves any trace in the outputs.
    if (queue_ && queue_->failure()) return drain();
    const std::size_t index = static_cast<std::size_t>(written_);
    ++written_;
    lastStep_ = step;
    if (plan_.wantsMetrics) {
        FrameMetrics row = measure(step, solver_.density, solver_.target, solver_.grid());
        if (reportsMotion(solver_.options()))
            measureMotion(row, solver_.sharpReport().flowMoved, solver_.sharpReport().gatheringMoved,
                          solver_.sharpReport().startPeak, solver_.density, solver_.target, solver_.grid());
        if (metricsFile_.isOpen()) metricsFile_.write(metricsRow(row));
        keepForPlot(row);
        if (keepRecord_) rows_.push_back(row);
    }
    if (queue_)
        if (queue_->push({static_cast<long long>(index), step, shownField(solver_.density), shownColour()}))
            return drain();
    if (!plan_.sheetPath.empty()) {
        const bool chosen = std::find(chosen_.begin(), chosen_.end(), index) != chosen_.end();
        SheetTile t = tile("STEP " + std::to_string(step), solver_.density,
                           {solver_.colorR, solver_.colorG, solver_.colorB});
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

std::optional<std::string> Outputs::writeJob(const FrameQueue::Job& job) {
    const bool videoFromGrey = video_.isOpen() && (videoGrey_ || !videoPalette_.empty());
    const bool grey = job.grey() && (videoFromGrey || plan_.frames.plainGrey());
    const GreyPicture picture = grey ? drawDensity(job.density, frameGrid(), plan_.width, plan_.height) : GreyPicture();
    if (!plan_.framesFolder.empty()) {
        const long long number = plan_.frames.startNumber + job.index;
        // Where the system gives no path that follows the folder, a
        // folder moved away stops the run rather than mix its frames
        // into whatever took the name.
        if (folder_ == plan_.framesFolder && !(createdLock_.held() ? createdLock_ : plan_.lock).stillInPlace())
            return "--out " + plan_.framesFolder + " was moved or replaced during the run; stopped.";
        if (auto why = writeFrame(inFolder(plan_.frames.names.name(number)), job, picture))
            return shown(*why);
    }
    // A video given up after a stop request takes no more frames; the run
    // is stopping anyway.
    if (!video_.isOpen()) return std::nullopt;
    if (videoGrey_) return video_.write(picture);
    if (!videoPalette_.empty()) {
        std::vector<std::uint8_t> indexed(picture.pixels);
        indexed.insert(indexed.end(), videoPalette_.begin(), videoPalette_.end());
        return video_.write(indexed.data(), indexed.size());
    }
    if (!job.grey()) {
        const Picture8 smoke = drawColour8(job.density, ColourFields{job.colour[0], job.colour[1], job.colour[2]},
                                           frameGrid(), plan_.width, plan_.height, videoLook_.alpha);
        return video_.write(smoke.samples.data(), smoke.samples.size());
    }
    const Picture8 coloured = drawDensity8(job.density, frameGrid(), plan_.width, plan_.height, videoLook_);
    return video_.write(coloured.samples.data(), coloured.samples.size());
}

std::optional<std::string> Outputs::drain() {
    if (!queue_) return std::nullopt;
    const auto failed = queue_->drain();
    framesOnDisk_ = framesResumed_ + frameFiles_.published();
    if (!failed) return std::nullopt;
    if (failed->outOfMemory) throw std::bad_alloc();
    failure_ = failed;
    failedBehind_ = true;
    // The frames' thread reaches the folder through the lock; the user gave its name.
    return shown(failed->why);
}

std::optional<long long> Outputs::failedFrameStep() const {
    if (!failure_ || failure_->step < 0) return std::nullopt;
    return failure_->step;
}

// Ends the frames' thread once it has written what it was handed.
std::optional<std::string> Outputs::stopQueue() {
    if (!queue_) return std::nullopt;
    auto why = drain();
    queue_.reset();
    return why;
}

void Outputs::abandonVideo() {
    stopQueue();
    video_.abandon();
}

std::string Outputs::inFolder(const std::string& name) const { return (fs::path(folder_) / name).string(); }

std::string Outputs::placed(const std::string& path) const {
    const auto it = placed_.find(path);
    return it == placed_.end() ? path : it->second;
}

std::string Outputs::shown(std::string message) const {
    if (folder_.empty() || folder_ == plan_.framesFolder) return message;
    for (std::size_t at; (at = message.find(folder_)) != std::string::npos;)
        message.replace(at, folder_.size(), plan_.framesFolder);
    return message;
}

std::optional<std::string> Outputs::settleEarlierFrames(bool outputFailed) {
    if (!outputFailed) {
        earlier_.drop();
        return std::nullopt;
    }
    std::vector<std::string> written;
    for (long long k = 0; k < framesOnDisk_; ++k) written.push_back(plan_.frames.names.name(plan_.frames.startNumber + k));
    if (!earlier_.restore(written)) return std::nullopt;
    return "the frames of the earlier run in " + plan_.framesFolder + " are back in place of this run's.";
}

std::vector<std::string> Outputs::finish() {
    std::vector<std::string> failures;
    // A failure reported already stops the run; it is not told twice.
    const bool known = failure_.has_value();
    if (auto why = stopQueue(); why && !known) failures.push_back(*why);
    if (metricsFile_.isOpen())
        if (auto why = metricsFile_.commit()) failures.push_back(*why);
    if (!plan_.plotPath.empty()) {
        std::optional<std::string> why;
        if (extensionOf(plan_.plotPath) == ".svg") why = writeFileAtomically(placed(plan_.plotPath), plotSvg(rowsToPlot()));
        else why = writePng(placed(plan_.plotPath), plotPicture(rowsToPlot()));
        if (why) failures.push_back(*why);
    }
    if (!plan_.sheetPath.empty()) {
        // A run that ended early shows its last frame too.
        if (!lastOnSheet_ && written_ > 0) tiles_.push_back(std::move(last_));
        const std::string sheet = placed(plan_.sheetPath);
        if (auto why = solver_.carriesColour() ? writePng(sheet, colourContactSheet(tiles_))
                                               : writePng(sheet, contactSheet(tiles_)))
            failures.push_back(*why);
    }
    if (video_.isOpen())
        if (auto why = video_.finish()) {
            // Nothing of a video that failed is put in place; say so.
            if (why->find("discarded") == std::string::npos) *why += "; the video was discarded";
            failures.push_back(*why);
        }
    for (std::string& why : failures) why = shown(why);
    return failures;
}

std::optional<std::string> Outputs::writeFrame(const std::string& path, const FrameQueue::Job& job,
                                               const GreyPicture& grey) {
    const long long step = job.step;
    const std::vector<double>& d = job.density;
    std::string bytes;
    const bool exr = plan_.frames.format == FrameFormat::Exr;
    const std::optional<std::string> why =
        job.grey()
            ? encodeFrame(plan_.frames, d, frameGrid(), plan_.width, plan_.height,
                          exr ? exrAttributes(step) : std::vector<ExrAttribute>{}, exrSettings_, bytes, &grey)
            : encodeColourFrame(job, exr ? exrAttributes(step) : std::vector<ExrAttribute>{}, bytes);
    if (why) return *why + " for " + path;
    return frameFiles_.write(path, bytes);
}

// A frame of the job's colour.
std::optional<std::string> Outputs::encodeColourFrame(const FrameQueue::Job& job,
                                                      const std::vector<ExrAttribute>& attributes,
                                                      std::string& bytes) const {
    const ColourFields fields{job.colour[0], job.colour[1], job.colour[2]};
    return encodeFrame(plan_.frames, job.density, frameGrid(), plan_.width, plan_.height, attributes, exrSettings_, bytes,
                       nullptr, &fields);
}

// What a compositor shows of a frame's origin.
std::vector<ExrAttribute> Outputs::exrAttributes(long long step) const {
    const Scene& s = plan_.scene;
    return frameAttributes(FrameOrigin{step, s.gridSize().width, s.vf, s.vd, s.vg, s.sigma, s.dt,
                                       asWritten(s.sourcePath), asWritten(s.targetPath), modes_, plan_.firstOrder,
                                       s.grid ? s.gridSize().height : 0});
}

// A picture's path as the resolved scene beside the frames names it:
// relative to their folder where it can be, never this machine's absolute
// path for nothing, and the same when that scene runs again.
std::string Outputs::asWritten(const std::string& picture) const { return pathFrom(plan_.framesFolder, picture); }

std::string Outputs::describe() const {
    std::string text;
    auto add = [&](const std::string& what) { text += (text.empty() ? "" : "; ") + what; };
    if (!plan_.framesFolder.empty()) add(std::to_string(framesOnDisk_) + " frames in " + plan_.framesFolder);
    if (!plan_.videoPath.empty()) add("video " + plan_.videoPath);
    if (!plan_.metricsPath.empty()) add("metrics " + plan_.metricsPath);
    if (!plan_.plotPath.empty()) add("plot " + plan_.plotPath);
    if (!plan_.sheetPath.empty()) add("contact sheet " + plan_.sheetPath);
    return text;
}

// The table gets every row; the plot needs no more than a picture can show,
// so a run of any length keeps a bounded number: rows whose index is a
// multiple of a stride that doubles whenever the count would pass the bound,
// plus always the latest row.
void Outputs::keepForPlot(const FrameMetrics& row) {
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

std::vector<FrameMetrics> Outputs::rowsToPlot() const {
    std::vector<FrameMetrics> rows = plotRows_;
    if (plotSeen_ > 0 && (rows.empty() || rows.back().step != latest_.step)) rows.push_back(latest_);
    return rows;
}

FrameGrid Outputs::frameGrid() const {
    FrameGrid grid(solver_.grid(), plan_.filter);
    grid.areaWidth = plan_.areaWidth;
    grid.areaHeight = plan_.areaHeight;
    return grid;
}

SheetTile Outputs::tile(std::string label, const std::vector<double>& field, const ColourFields& colour) const {
    int width = 0, height = 0;
    sheetTileSize(solver_.grid(), width, height);  // the grid's own proportion, never letterboxed
    const FrameGrid grid(solver_.grid(), plan_.filter);
    // Shown as the frames show them, at the run's exposure.
    const std::vector<double> shown = shownField(field);
    SheetTile t{std::move(label), drawDensity(shown, grid, width, height), RgbPicture()};
    if (solver_.carriesColour()) {
        const std::vector<double> red = shownField(colour.red), green = shownField(colour.green),
                                  blue = shownField(colour.blue);
        t.colour = drawColourOverBlack(shown, {red, green, blue}, grid, width, height);
    }
    return t;
}

Outputs::Mark Outputs::mark() const {
    return {written_, framesOnDisk_, lastStep_, rows_.size(), tiles_.size(), last_, lastOnSheet_};
}

OutputsRecord Outputs::recordAt(const Mark& m) const {
    OutputsRecord r;
    r.written = m.written;
    r.framesOnDisk = m.framesOnDisk;
    r.lastStep = m.lastStep;
    r.rows.assign(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(m.rows));
    r.tiles.assign(tiles_.begin(), tiles_.begin() + static_cast<std::ptrdiff_t>(m.tiles));
    r.last = m.last;
    r.lastOnSheet = m.lastOnSheet;
    return r;
}

void Outputs::resumeFrom(OutputsRecord r) {
    resumed_ = true;
    written_ = r.written;
    framesOnDisk_ = framesResumed_ = r.framesOnDisk;
    lastStep_ = r.lastStep;
    rows_ = std::move(r.rows);
    // The plot keeps the rows it would have kept had the run not stopped.
    for (const FrameMetrics& row : rows_) keepForPlot(row);
    tiles_ = std::move(r.tiles);
    last_ = std::move(r.last);
    lastOnSheet_ = r.lastOnSheet;
}

// The video starts again from the first frame: ffmpeg cannot append to a
// finished file. The frames written before the stop are the grey frames
// the video took (a resumable run with a video writes plain grey PNG
// frames), so decoding them gives ffmpeg the very same pixels.
std::optional<std::string> Outputs::replayVideo() {
    for (long long index = 0; index < written_; ++index) {
        const long long number = plan_.frames.startNumber + index;
        GreyPicture picture;
        if (auto why = readGreyFrame(inFolder(plan_.frames.names.name(number)), plan_.width, plan_.height, picture))
            return "--resume: the video is made again from the frames of --out, but " + shown(*why);
        if (auto why = video_.write(picture)) return why;
    }
    return std::nullopt;
}

std::optional<std::string> writeDump(const std::string& path, const SmokeSolver& solver) {
    if (extensionOf(path) == ".npy") return writeInteriorNpy(path, solver.density, solver.grid());
    return writeDensityDump(path, solver.copyDensity());
}

}  // namespace nebrix
