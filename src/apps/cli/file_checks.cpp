/*
 * Compares a render's output paths with its inputs, with each other and with the file system, and
 * returns the first conflict as a message. checkOutputFiles goes through the single files and then
 * passes the frames' folder to checkFramesFolder. The plan is both input and result: its scene,
 * plot path and frame names must be settled beforehand, and what the checks find is added to it. A
 * missing folder and old frames are only noted there, not created or deleted.
 */
#include "file_checks.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "nebrix/cli/video_pipe.hpp"
#include "nebrix/io/atomic_file.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

namespace {

// Makes paths comparable by name even when the file does not exist yet: from /work, both a.png and
// out/../a.png become /work/a.png. The work is purely lexical, so links are not followed. If no
// absolute path can be formed, the path is normalised as given.
std::string normalised(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? fs::path(path) : absolute).lexically_normal().string();
}

// By name, or by being one file already (links, hard links).
bool sameFile(const std::string& a, const std::string& b) {
    // Names are compared first because equivalent cannot match files that do not exist, which is
    // common for outputs still to be written.
    if (normalised(a) == normalised(b)) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// A file the run reads, with the words that name it in messages. An empty path means there is no
// such file, and the checks pass over it.
struct Input {
    const char* what;
    std::string path;
};

std::optional<std::string> checkFramesFolder(const RenderRequest& request, const std::vector<Input>& inputs,
                                             Plan& plan) {
    const std::string& folder = request.framesFolder;
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        // It will be created after the last check; its nearest existing
        // ancestor must take it.
        fs::path ancestor = fs::absolute(folder, ec).lexically_normal();
        // With only /data present, /data/a/b climbs to /data/a and then to /data. The root is its
        // own parent, so the last comparison keeps the loop from running forever there.
        while (!ancestor.empty() && !fs::exists(ancestor, ec) && ancestor != ancestor.parent_path())
            ancestor = ancestor.parent_path();
        if (auto why = probeWritableFolder(ancestor.string())) return "--out " + folder + ": " + *why + ".";
        plan.createFolder = true;
        return std::nullopt;
    }
    if (!fs::is_directory(folder, ec)) return "--out " + folder + " is not a folder.";
    if (auto why = probeWritableFolder(folder)) return "--out: " + *why + ".";
    // If the folder cannot be opened, the iterator starts at its end and sets ec; the test after
    // the loop then refuses the folder instead of taking it for an empty one.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (plan.frames.names.matches(entry.path().filename().string()))
            plan.staleFrames.push_back(entry.path().string());
    if (ec) return "--out: cannot list the folder " + folder + ": " + ec.message() + ".";
    // Directory order is unspecified, so sorting makes the frame named in the message below
    // predictable.
    std::sort(plan.staleFrames.begin(), plan.staleFrames.end());
    // This comes before the test of --overwrite and --resume, so neither option can let a run
    // replace a picture or scene file that bears a frame's name in this folder.
    for (const auto& input : inputs)
        for (const auto& frame : plan.staleFrames)
            if (!input.path.empty() && sameFile(frame, input.path))
                return "--out " + folder + ": its frame files would replace " + input.what + " " + input.path + ".";
    // A resumed run's frames are its own (run_checkpoint.hpp).
    if (!plan.staleFrames.empty() && !request.overwrite && !request.resume)
        return "--out " + folder + " already holds frames of an earlier run (" +
               fs::path(plan.staleFrames.front()).filename().string() +
               ", ...); pass --overwrite to replace them or choose another folder.";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> checkOutputFiles(const RenderRequest& request, Plan& plan) {
    if (!request.videoPath.empty()) {
        plan.ffmpeg = findExecutable("ffmpeg");
        if (plan.ffmpeg.empty())
            return "--video needs ffmpeg, which is not installed (on Debian: apt-get install ffmpeg); "
                   "leave out --video to write the frames only.";
    }

    // The paths are references into request and plan, not copies. The plot's path comes from plan,
    // where it has been settled; the others are taken as requested.
    const struct {
        const char* option;
        const std::string& path;
    } files[] = {{"--dump-density", request.dumpPath}, {"--video", request.videoPath},
                 {"--metrics", request.metricsPath},   {"--plot", plan.plotPath},
                 {"--contact-sheet", request.sheetPath}};
    const std::vector<Input> inputs = {{"the source picture", plan.scene.sourcePath},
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
        // Looking only at earlier entries tests each pair once: --metrics, at index 2, is compared
        // with --dump-density and --video, at 0 and 1.
        for (std::size_t b = 0; b < a; ++b)
            if (!files[b].path.empty() && sameFile(path, files[b].path))
                return std::string(files[b].option) + " and " + files[a].option + " name the same file " + path + ".";
        if (auto why = probeWritableFolder(folderOf(path))) return std::string(files[a].option) + ": " + *why + ".";
    }

    // Without a frames' folder no frame can clash with another output, so the remaining checks do
    // not apply.
    if (request.framesFolder.empty()) return std::nullopt;
    // A frame written over another output would spoil one of them.
    for (const auto& file : files)
        if (!file.path.empty() && plan.frames.names.matches(fs::path(file.path).filename().string()) &&
            sameFile(folderOf(file.path), request.framesFolder))
            return std::string(file.option) + " " + file.path + " has the name of a frame of --out " +
                   request.framesFolder + "; choose another name.";
    return checkFramesFolder(request, inputs, plan);
}

}  // namespace nebrix::cli
