/*
 * Keeps a run's scene and state in its frames folder, so that a run cut short can go on from its
 * last checkpoint. planRunFiles comes first: it fills RunFiles with the paths, the scene's text
 * and digest and the signature, and for a resume it reads the checkpoint and holds it against
 * them. writeRunCheckpoint stores the solver's state, the metrics rows, the tiles and the frames'
 * digests; restoreRun takes the state, rows and tiles back once they fit the run's timeline and
 * frame schedule. The digests live in RunFiles, where a resume fills them and each checkpoint adds
 * to them.
 */
#include "run_checkpoint.hpp"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "nebrix/core/version.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/file_digest.hpp"
#include "nebrix/io/path_names.hpp"
#include "nebrix/io/scene_toml.hpp"
#include "nebrix/render/contact_sheet.hpp"
#include "nebrix/scene/run_state.hpp"
#include "save_scene.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

namespace {

std::string inFolder(const std::string& folder, const char* name) { return (fs::path(folder) / name).string(); }

// Looks at the name itself and not through a link, so a link whose target is gone still counts as
// present.
bool present(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// What a checkpoint's arrays must follow besides the scene: the solver's
// modes, the frames' format, look and names, and which outputs grow as the
// run goes (their rows and tiles are in the checkpoint).
std::string runSignature(const Plan& plan) {
    const RenderRequest& r = plan.request;
    const SolverOptions o = sharpOptions(r);
    const FrameWriting& f = plan.outputs.frames;
    char text[512];
    // The reach is printed with %a, which is exact: two values that differ in their last bit give
    // two signatures, where a rounded decimal could make them look alike. The first frame's name
    // stands for both the naming pattern and the start number.
    std::snprintf(text, sizeof text,
                  "gathering %d reach %a ramp %lld pressure %d limiter %d; frames %d alpha %d colour %02x%02x%02x first %s; "
                  "metrics %d sheet %d video %d",
                  static_cast<int>(o.gathering), o.reach, o.gatheringRamp, static_cast<int>(o.pressure), static_cast<int>(o.limiter),
                  static_cast<int>(f.format), f.look.alpha ? 1 : 0, f.look.colour.r, f.look.colour.g, f.look.colour.b,
                  r.framesFolder.empty() ? "-" : f.names.name(f.startNumber).c_str(), plan.outputs.wantsMetrics ? 1 : 0,
                  r.sheetPath.empty() ? 0 : 1, r.videoPath.empty() ? 0 : 1);
    // Checkpoints of runs before the flow-driven mode keep their signature.
    std::string signature = text;
    if (o.flowDriven()) signature += "; arrive " + std::to_string(o.arrive);
    // Checkpoints of runs without colour keep their signature.
    if (o.colour != ColourMode::Off) signature += std::string("; colors ") + colourModeName(o.colour);
    return signature;
}

// The folder's own file name as the run writes it: in the locked folder,
// and never through a link that stands in its place (one is removed, what
// it points to is left alone).
std::string placeInFolder(const RunFiles& files, const std::string& path) {
    // Only the file name is taken from path; the folder is the locked one when there is one, so a
    // folder renamed or replaced under the same name meanwhile is not written to by mistake.
    const std::string folder = files.folderPath.empty() ? folderOf(path) : files.folderPath;
    const std::string placed = (fs::path(folder) / fs::path(path).filename()).string();
    std::error_code ec;
    if (fs::is_symlink(placed, ec)) fs::remove(placed, ec);
    return placed;
}

// A message about a file the run reached through the locked folder's
// descriptor (/proc/self/fd/N), naming the folder as the user gave it.
std::string asGiven(const RunFiles& files, std::string message) {
    const std::string given = folderOf(files.checkpointPath);
    // The test for equal names is needed: replacing a text by itself would leave it to be found
    // again, and the loop below would not end.
    if (files.folderPath.empty() || files.folderPath == given) return message;
    for (std::size_t at; (at = message.find(files.folderPath)) != std::string::npos;)
        message.replace(at, files.folderPath.size(), given);
    return message;
}

// The step of frame `index` of a run of `steps` steps with a frame every
// `every` steps (and one at the end).
long long frameStep(long long index, long long every, long long steps) {
    // With 25 steps and a frame every 10, frames 0, 1 and 2 are at steps 0, 10 and 20; index 3 is
    // above 25 / 10 = 2, so it is the closing frame at step 25. With 20 steps the last is index 2,
    // at step 20 by the plain product.
    if (index > steps / every) return steps;
    return index * every;
}

// Frames made once `done` steps are done.
long long framesDue(long long done, long long every, long long steps) {
    // With 25 steps and a frame every 10, 20 steps done make 20 / 10 + 1 = 3 frames, and 25 done
    // make 4, the closing one included. When every divides steps the closing frame is already
    // counted, so nothing is added.
    return done / every + 1 + (done == steps && steps % every != 0 ? 1 : 0);
}

std::string versionText() { return std::string("nebrix-render ") + kVersion; }

// Gives a pointer into the checkpoint, null when the name is not there, so that callers can tell a
// missing array from an empty one. The pointer holds only as long as the checkpoint keeps that
// entry.
const std::vector<double>* doublesOf(const CheckpointFile& c, const std::string& name) {
    const auto it = c.doubles.find(name);
    return it == c.doubles.end() ? nullptr : &it->second;
}
const std::vector<std::int64_t>* integersOf(const CheckpointFile& c, const std::string& name) {
    const auto it = c.integers.find(name);
    return it == c.integers.end() ? nullptr : &it->second;
}
const std::string* bytesOf(const CheckpointFile& c, const std::string& name) {
    const auto it = c.bytes.find(name);
    return it == c.bytes.end() ? nullptr : &it->second;
}

// Adds the tile's width and height to the end of sizes, so the order of the calls is part of the
// format: the tile put k-th has its pair at 2k and 2k + 1, where takeTile looks for it.
void putTile(CheckpointFile& c, const std::string& name, const SheetTile& tile, std::vector<std::int64_t>& sizes) {
    c.bytes[name] = std::string(tile.picture.pixels.begin(), tile.picture.pixels.end());
    c.bytes[name + "_label"] = tile.label;
    // Only a colour run's tiles have these; a grey run's checkpoint reads as before.
    if (tile.colour.width > 0) c.bytes[name + "_rgb"] = std::string(tile.colour.pixels.begin(), tile.colour.pixels.end());
    sizes.push_back(tile.picture.width);
    sizes.push_back(tile.picture.height);
}

// Returns false for a tile that is missing or does not fit its recorded size. The tile may be half
// filled by then, so a caller must drop it.
bool takeTile(const CheckpointFile& c, const std::string& name, const std::vector<std::int64_t>& sizes,
              std::size_t index, SheetTile& tile) {
    const std::string* pixels = bytesOf(c, name);
    const std::string* label = bytesOf(c, name + "_label");
    if (!pixels || !label || sizes.size() < 2 * index + 2) return false;
    const std::int64_t w = sizes[2 * index], h = sizes[2 * index + 1];
    // The bounds come before the product w * h is formed, so a damaged size can neither overflow
    // it nor pass as a huge picture.
    if (w < 0 || h < 0 || w > kSheetTileSize || h > kSheetTileSize) return false;
    if (pixels->size() != static_cast<std::size_t>(w * h) || label->size() > 64) return false;
    tile.label = *label;
    tile.picture.width = static_cast<int>(w);
    tile.picture.height = static_cast<int>(h);
    tile.picture.pixels.assign(pixels->begin(), pixels->end());
    // Cleared first, so a grey tile ends with a colour width of 0, which is how putTile tells that
    // there is no colour picture to store.
    tile.colour = RgbPicture();
    if (const std::string* rgb = bytesOf(c, name + "_rgb")) {
        // The colour picture has the grey one's size.
        if (rgb->size() != static_cast<std::size_t>(w * h) * 3) return false;
        tile.colour.width = static_cast<int>(w);
        tile.colour.height = static_cast<int>(h);
        tile.colour.pixels.assign(rgb->begin(), rgb->end());
    }
    return true;
}

// The most bytes a checkpoint of this run can take: sixteen fields of the
// grid (seven, the flow-driven plan's, the colour mode's seven and one to
// spare), a metrics row and a tile for every frame, and room for the names,
// labels and header.
std::uint64_t largestCheckpoint(const Plan& plan) {
    // Widened to 64 bits before anything is multiplied: for N = 20000 the fields alone take 8 * 16
    // * 20003 * 20003 bytes, about 51 billion, far past a 32-bit integer.
    const std::uint64_t side = static_cast<std::uint64_t>(plan.scene.N) + 3;
    const std::uint64_t frames = static_cast<std::uint64_t>(plan.outputs.frameCount);
    const std::uint64_t tile = static_cast<std::uint64_t>(kSheetTileSize) * kSheetTileSize;
    // A tile is 4 bytes a pixel in colour (grey and RGB).
    return 8 * 16 * side * side + (48 + 64) * frames + (kSheetFrames + 3) * tile * 4 + (1 << 20);
}

}  // namespace

RenderRequest withResumeScene(const RenderRequest& given) {
    RenderRequest r = given;
    // A --config the user gives is kept. It need not be the folder's file, since planRunFiles
    // compares the digest of the resolved scene and not the path.
    if (r.resume && !r.configPath && !r.framesFolder.empty()) r.configPath = inFolder(r.framesFolder, kFolderSceneName);
    return r;
}

std::optional<std::string> planRunFiles(Plan& plan, RunFiles& files) {
    const RenderRequest& r = plan.request;
    // Only a value the user named is refused. When the option is not given, a value of 0 simply
    // means that no checkpoints are written.
    if (r.given.count("--checkpoint-every") > 0 && r.checkpointEvery < 1)
        return "--checkpoint-every must be 1 or more (got " + std::to_string(r.checkpointEvery) + ").";
    files.checkpoints = r.checkpointEvery > 0;
    // A resumed run needs the folder and a scene that can be written again even when it writes no
    // further checkpoints itself.
    const bool keeps = files.checkpoints || r.resume;
    if (keeps && r.framesFolder.empty())
        return std::string("--checkpoint-every and --resume keep the run's state in the --out folder; give --out.");
    if (r.resume && r.overwrite)
        return std::string("--resume goes on with the frames in --out; --overwrite would remove them. Give one.");
    if (keeps && !r.videoPath.empty() && (!plan.outputs.frames.plainGrey() || plan.outputs.colour))
        return std::string("a resumed video is made again from the frames of --out, so --video with "
                           "--checkpoint-every or --resume needs the plain grey PNG frames (no --format, "
                           "--alpha, --color or --colors).");
    // Without --out the paths stay empty, and the functions below that write or remove the
    // folder's files take an empty path as nothing to do.
    if (r.framesFolder.empty()) return std::nullopt;

    files.frames = plan.outputs.frames;
    files.scenePath = inFolder(r.framesFolder, kFolderSceneName);
    files.checkpointPath = inFolder(r.framesFolder, kCheckpointName);
    files.signature = runSignature(plan);
    Scene resolved;
    if (auto why = resolvedScene(r, plan.scene, files.scenePath, resolved)) {
        // The folder then cannot run again by itself; the frames still can be made.
        if (keeps) return "--checkpoint-every and --resume need a scene that can be written again: " + *why;
        files.scenePath.clear();
    } else {
        files.sceneText = formatSceneToml(resolved, versionText());
        // The digest is of the text as resolved now, not of a file on disk, so a changed step
        // count or picture gives another one. resolvedScene leaves the thread count out, so a run
        // may be resumed with a different number of threads.
        files.sceneSha256 = sha256OfBytes(files.sceneText);
    }

    std::error_code ec;
    for (const std::string* path : {&files.scenePath, &files.checkpointPath})
        if (!path->empty() && fs::is_directory(*path, ec)) return "--out: " + *path + " is a folder, not a file.";
    // The folder's own files must not stand in for another output or an
    // input (the scene file it re-runs from excepted).
    const struct {
        const char* what;
        const std::string& path;
    } others[] = {{"--dump-density", r.dumpPath},       {"--video", r.videoPath},
                  {"--metrics", r.metricsPath},          {"--plot", plan.outputs.plotPath},
                  {"--contact-sheet", r.sheetPath},      {"--save-scene", r.saveScenePath},
                  {"the source picture", plan.scene.sourcePath}, {"the target picture", plan.scene.targetPath}};
    for (const std::string* own : {&files.scenePath, &files.checkpointPath}) {
        if (own->empty()) continue;
        // The table holds the paths by reference, so comparing addresses picks out the
        // --save-scene entry. It alone may name the folder's scene file, because resolvedScene
        // then builds both for the same folder and the same version text.
        for (const auto& other : others)
            if (!other.path.empty() && sameFile(other.path, *own) &&
                !(own == &files.scenePath && &other.path == &r.saveScenePath))
                return std::string(other.what) + " " + other.path + " is the --out folder's own " +
                       fs::path(*own).filename().string() + "; choose another name.";
        for (const TimedTarget& t : plan.scene.laterTargets)
            if (sameFile(t.picturePath, *own))
                return "the target picture " + t.picturePath + " is the --out folder's own " +
                       fs::path(*own).filename().string() + "; choose another name.";
    }
    if (r.configPath && sameFile(*r.configPath, files.checkpointPath))
        return "--config " + *r.configPath + " is the --out folder's checkpoint, not a scene.";
    const bool hasScene = !files.scenePath.empty() && present(files.scenePath);
    const bool hasCheckpoint = present(files.checkpointPath);
    if (!r.resume) {
        if ((hasScene || hasCheckpoint) && !r.overwrite)
            return "--out " + r.framesFolder + " already holds " +
                   (hasScene ? std::string(kFolderSceneName) : std::string(kCheckpointName)) +
                   " of an earlier run; pass --overwrite to replace it or choose another folder.";
        // Set aside with the earlier frames (--overwrite): gone when this
        // run goes through, back with them should it fail.
        if (hasScene) plan.outputs.staleFrames.push_back(kFolderSceneName);
        if (hasCheckpoint) plan.outputs.staleFrames.push_back(kCheckpointName);
        return std::nullopt;
    }

    if (!hasCheckpoint)
        return "--resume: " + r.framesFolder + " holds no checkpoint (" + kCheckpointName +
               "); the run there was not made with --checkpoint-every or was complete.";
    CheckpointFile checkpoint;
    if (auto why = readCheckpoint(files.checkpointPath, checkpoint, largestCheckpoint(plan)))
        return "--resume: " + *why;
    // Checked before the scene's digest, because the version is passed into the scene's text:
    // another version could change the digest too, and the message would then blame the scene.
    if (checkpoint.programVersion != versionText())
        return "--resume: the checkpoint " + files.checkpointPath + " was made by " + checkpoint.programVersion +
               "; this is " + versionText() + ", whose steps may differ. Run the scene again from the start.";
    if (checkpoint.sceneSha256 != files.sceneSha256)
        return "--resume: the checkpoint " + files.checkpointPath +
               " was made for another scene (its SHA-256 is not that of the scene resolved now from " +
               r.configPath.value_or("the command line") + ").";
    const std::string* signature = bytesOf(checkpoint, "signature");
    if (!signature || *signature != files.signature)
        return "--resume: the checkpoint " + files.checkpointPath + " was made with other options (" +
               (signature ? *signature : std::string("none")) + "; now " + files.signature + ").";
    // A checkpoint at the very last step is accepted, since that step's frame may still be
    // pending.
    if (checkpoint.step < 0 || checkpoint.step > r.steps)
        return "--resume: the checkpoint " + files.checkpointPath + " is past the run's end.";
    // What the checkpoint says was written must be there as it was written:
    // a frame removed or changed since (or a checkpoint from another folder)
    // would leave a hole or a stranger in the sequence.
    const std::string* digests = bytesOf(checkpoint, "frame_sha256");
    // The six numbers are those writeRunCheckpoint stores, in its order: frames written, frames on
    // disk, last step, frame pending, last frame on the sheet, number of tiles. Index 1 is
    // therefore the count of frames that need a digest.
    const auto* counts = integersOf(checkpoint, "outputs");
    if (!digests || !counts || counts->size() != 6 || (*counts)[1] < 0 ||
        digests->size() != 64 * static_cast<std::size_t>((*counts)[1]))
        return "--resume: the checkpoint " + files.checkpointPath + " does not record the frames it relies on.";
    for (long long k = 0; k < (*counts)[1]; ++k) {
        const std::string name = plan.outputs.frames.names.name(plan.outputs.frames.startNumber + k);
        std::string hex;
        // sha256OfFile returns a reason when it fails, so the negation means the file was read.
        // The digests stand end to end, 64 characters each: frame 2 has characters 128 to 191.
        const bool same = !sha256OfFile(inFolder(r.framesFolder, name.c_str()), hex) &&
                          hex == digests->substr(static_cast<std::size_t>(64 * k), 64);
        if (!same)
            return "--resume: the frame " + name + " in " + r.framesFolder +
                   " is missing or not the one the checkpoint records; the run cannot go on from it. "
                   "Run it again without --resume (with --overwrite).";
        // Kept so that the next checkpoint of the resumed run need not read these frames again.
        files.frameDigests.push_back(hex);
    }
    // The frames in the folder are this run's own: kept, and replaced from
    // the checkpoint's step on as the run goes.
    plan.outputs.staleFrames.clear();
    // Handed over only after all the checks, so a refusal leaves files.resume as it was.
    // restoreRun dereferences it without a test and must be called only when it is set.
    files.resume = std::move(checkpoint);
    files.resuming = true;
    return std::nullopt;
}

void removeRunLeftovers(const RunFiles& files) {
    for (const std::string* path : {&files.scenePath, &files.checkpointPath}) {
        if (path->empty()) continue;
        const std::string name = fs::path(*path).filename().string();
        std::error_code ec;
        // A folder that does not exist yet is passed over, so this can run before a new --out
        // folder is made.
        if (fs::is_directory(folderOf(*path), ec))
            removeStaleTemporaries(folderOf(*path), [&](const std::string& n) { return n == name; });
    }
}

std::optional<std::string> writeFolderScene(const RunFiles& files) {
    if (files.scenePath.empty() || files.sceneText.empty()) return std::nullopt;
    // The path written to may go through the locked folder's descriptor. The message therefore
    // names the path as given and keeps of the reason only what follows its last colon, colon
    // included.
    if (auto why = writeFileAtomically(placeInFolder(files, files.scenePath), files.sceneText))
        return "cannot write " + files.scenePath + (why->find(':') == std::string::npos ? "" : why->substr(why->rfind(':')));
    return std::nullopt;
}

// The solver must stand at step done. framePending says that this step's frame is due but not yet
// in the record; restoreRun then expects one frame fewer and passes the flag on.
std::optional<std::string> writeRunCheckpoint(RunFiles& files, const SmokeSolver& solver,
                                              const OutputsRecord& record, long long done, bool framePending) {
    // The digests of the frames written since the last checkpoint.
    for (auto k = static_cast<long long>(files.frameDigests.size()); k < record.framesOnDisk; ++k) {
        const std::string name = files.frames.names.name(files.frames.startNumber + k);
        const std::string folder = files.folderPath.empty() ? folderOf(files.checkpointPath) : files.folderPath;
        std::string hex;
        if (auto why = sha256OfFile((fs::path(folder) / name).string(), hex))
            return "checkpoint: the frame " + name + " cannot be read back: " + asGiven(files, *why);
        // Appended in frame order, as the index is the frame's number in the run. With 5 digests
        // held and 8 frames on disk, only frames 5, 6 and 7 are read, so a frame must not change
        // once it is counted as on disk.
        files.frameDigests.push_back(hex);
    }
    CheckpointFile c;
    c.sceneSha256 = files.sceneSha256;
    c.programVersion = versionText();
    c.step = done;
    c.bytes["signature"] = files.signature;
    putSolverState(solver, c);
    // restoreRun and planRunFiles read these by position, so a change of order or number has to be
    // made in all three places.
    c.integers["outputs"] = {record.written, record.framesOnDisk, record.lastStep, framePending ? 1 : 0,
                             record.lastOnSheet ? 1 : 0, static_cast<std::int64_t>(record.tiles.size())};
    std::vector<std::int64_t> steps;
    std::vector<double> values, motion;
    for (const FrameMetrics& row : record.rows) {
        steps.push_back(row.step);
        values.insert(values.end(), {row.mass, row.min, row.max, row.l1, row.l2});
        // A row without motion adds nothing here, and restoreRun wants three values for each row
        // if the array is there at all. So either every row of a run has motion or none does.
        if (row.motion) motion.insert(motion.end(), {row.flowMoved, row.gatheringMoved, row.haze});
    }
    c.integers["metrics_steps"] = std::move(steps);
    c.doubles["metrics"] = std::move(values);
    // Only opt-in runs have these columns; a literal run's checkpoint reads as before.
    if (!motion.empty()) c.doubles["metrics_motion"] = std::move(motion);
    std::vector<std::int64_t> sizes;
    for (std::size_t k = 0; k < record.tiles.size(); ++k) putTile(c, "tile" + std::to_string(k), record.tiles[k], sizes);
    // Goes in after the numbered tiles: with 4 of them it has index 4 and its size at places 8 and
    // 9, which is where restoreRun looks for it.
    putTile(c, "last_tile", record.last, sizes);
    c.integers["tile_sizes"] = std::move(sizes);
    std::string digests;
    // The loop at the top has brought the digests up to framesOnDisk, so this gives exactly 64
    // characters a frame, the length planRunFiles asks for.
    for (long long k = 0; k < record.framesOnDisk && k < static_cast<long long>(files.frameDigests.size()); ++k)
        digests += files.frameDigests[static_cast<std::size_t>(k)];
    c.bytes["frame_sha256"] = std::move(digests);
    if (auto why = writeCheckpoint(placeInFolder(files, files.checkpointPath), c))
        return "checkpoint: " + asGiven(files, *why);
    return std::nullopt;
}

// Returns why the checkpoint does not fit, or nothing. The outputs are touched last, but the run
// takes its state before the counts, rows and tiles are checked, so after a refusal the run is not
// to be used.
std::optional<std::string> restoreRun(RunFiles& files, SceneRun& run, Outputs& outputs, long long& done,
                                      bool& framePending) {
    CheckpointFile& c = *files.resume;
    const std::string bad = "--resume: the checkpoint " + files.checkpointPath + " does not fit this run";
    const auto* counts = integersOf(c, "outputs");
    const auto* steps = integersOf(c, "metrics_steps");
    const auto* values = doublesOf(c, "metrics");
    const auto* sizes = integersOf(c, "tile_sizes");
    if (!counts || counts->size() != 6 || !steps || !values || values->size() != 5 * steps->size() || !sizes)
        return bad + " (an array is missing or of the wrong length).";
    // Every value in force at its step must be the scene's: a checkpoint
    // that says otherwise is not of this scene, whatever its digest.
    const Scene& scene = run.timeline().scene();
    double expected[5] = {scene.sigma, scene.vf, scene.vd, scene.vg, scene.dt};
    // A checkpoint at step 30 holds the values its last finished step used, those in force at step
    // 29. At step 0 no step has been made, so the scene's own values stand.
    if (c.step > 0)
        if (const auto now = run.timeline().inForce(c.step - 1); now.parameters) {
            expected[1] = now.parameters->vf;
            expected[2] = now.parameters->vd;
            expected[3] = now.parameters->vg;
            expected[4] = now.parameters->dt;
        }
    const auto* parameters = doublesOf(c, "parameters");
    const auto* grid = integersOf(c, "grid");
    if (!parameters || parameters->size() != 5 || !grid || grid->size() != 1 || (*grid)[0] != scene.N)
        return bad + " (its grid or parameters are missing).";
    static const char* const names[] = {"sigma", "vf", "vd", "vg", "dt"};
    // Compared exactly, with no tolerance, as a resumed run must go on with the very same numbers.
    // A NaN equals nothing and is refused as well.
    for (int k = 0; k < 5; ++k)
        if (!((*parameters)[k] == expected[k]))
            return bad + " (its " + names[k] + " at step " + std::to_string(c.step) + " is not the scene's).";
    if (auto why = run.restoreState(c)) return bad + " (" + *why + ").";

    const auto& n = *counts;
    const long long frameCount = outputs.frameCount();
    OutputsRecord record;
    record.written = n[0];
    record.framesOnDisk = n[1];
    record.lastStep = n[2];
    framePending = n[3] != 0;
    record.lastOnSheet = n[4] != 0;
    // The number of tiles is bounded here because it sizes the resize below. The limit of
    // kSheetFrames + 2, with the last tile, makes the kSheetFrames + 3 tiles that
    // largestCheckpoint leaves room for.
    if (record.written < 0 || record.written > frameCount || record.framesOnDisk < 0 ||
        record.framesOnDisk > record.written || record.lastStep < 0 || record.lastStep > c.step || n[5] < 0 ||
        n[5] > kSheetFrames + 2 || steps->size() > static_cast<std::size_t>(record.written))
        return bad + " (its counts are out of bounds).";
    // The record must be what this run writes by that step: every frame due
    // (the step's own when it is not pending), each at its step, one row each.
    const long long every = outputs.every(), end = outputs.steps();
    // With a frame every 10, step 20 and its frame pending, 3 - 1 = 2 frames are due, and the last
    // one written must be frame 1 at step 10.
    const long long due = framesDue(c.step, every, end) - (framePending ? 1 : 0);
    const bool rowsKept = !steps->empty() || record.written == 0 || !outputs.keepsRows();
    if (record.written != due ||
        record.lastStep != (record.written > 0 ? frameStep(record.written - 1, every, end) : 0) || !rowsKept ||
        (outputs.keepsRows() && steps->size() != static_cast<std::size_t>(record.written)))
        return bad + " (it records " + std::to_string(record.written) + " frames by step " + std::to_string(c.step) +
               ", where this run makes " + std::to_string(due) + ").";
    // May be missing, as only some runs store it; when it is there it must match the rows, or the
    // reads at 3k to 3k + 2 would run past its end.
    const auto* motion = doublesOf(c, "metrics_motion");
    if (motion && motion->size() != 3 * steps->size()) return bad + " (an array is missing or of the wrong length).";
    for (std::size_t k = 0; k < steps->size(); ++k) {
        const double* row = values->data() + 5 * k;
        if ((*steps)[k] != frameStep(static_cast<long long>(k), every, end))
            return bad + " (a metrics row is at step " + std::to_string((*steps)[k]) + ", where this run has frame " +
                   std::to_string(k) + " at step " + std::to_string(frameStep(static_cast<long long>(k), every, end)) +
                   ").";
        for (int v = 0; v < 5; ++v)
            if (!std::isfinite(row[v])) return bad + " (a metrics row holds a value that is not a number).";
        // The values come back in the order writeRunCheckpoint laid them out: mass, min, max, l1,
        // l2.
        FrameMetrics m{(*steps)[k], row[0], row[1], row[2], row[3], row[4]};
        if (motion) {
            m.motion = true;
            m.flowMoved = (*motion)[3 * k];
            m.gatheringMoved = (*motion)[3 * k + 1];
            m.haze = (*motion)[3 * k + 2];
        }
        record.rows.push_back(m);
    }
    const std::size_t tiles = static_cast<std::size_t>(n[5]);
    record.tiles.resize(tiles);
    for (std::size_t k = 0; k < tiles; ++k)
        if (!takeTile(c, "tile" + std::to_string(k), *sizes, k, record.tiles[k]))
            return bad + " (a tile of the contact sheet is damaged).";
    if (!takeTile(c, "last_tile", *sizes, tiles, record.last)) return bad + " (a tile of the contact sheet is damaged).";
    outputs.resumeFrom(std::move(record));
    // The count comes from the run after its state is restored, so the caller goes on from where
    // the solver really stands.
    done = run.done();
    return std::nullopt;
}

// Removes both files whether or not they exist; the error code keeps a failed removal from
// throwing, and it is otherwise ignored.
void discardRunFiles(const RunFiles& files) {
    for (const std::string* path : {&files.scenePath, &files.checkpointPath}) {
        std::error_code ec;
        if (!path->empty()) fs::remove(*path, ec);
    }
}

void removeCheckpoint(const RunFiles& files) {
    // A run that neither writes nor resumes checkpoints leaves any file of that name alone. The
    // message planRunFiles gives for a missing checkpoint counts on a complete run having removed
    // its own.
    if (files.checkpointPath.empty() || (!files.checkpoints && !files.resuming)) return;
    std::error_code ec;
    fs::remove(files.checkpointPath, ec);
}

}  // namespace nebrix::cli
