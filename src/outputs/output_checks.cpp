#include "nebrix/outputs/output_checks.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <vector>

#include "nebrix/outputs/frame_set.hpp"
#include "nebrix/outputs/video_pipe.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/path_names.hpp"

namespace nebrix {

namespace fs = std::filesystem;

namespace {

// The frame whose name is longest must fit, with the writer's temporary name
// around it, in a name of the file system that takes the frames.
std::optional<std::string> checkFrameNameLength(const std::string& folder, const std::string& existing,
                                                const OutputsPlan& plan) {
    const long long last = plan.frames.startNumber + std::max(0LL, plan.frameCount - 1);
    const std::string name = temporaryNameFor((fs::path(folder) / plan.frames.names.name(last)).string());
    long limit = ::pathconf(existing.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    if (name.size() > static_cast<std::size_t>(limit))
        return "--out: the frame name " + plan.frames.names.name(last) + " is too long to be written safely (" +
               std::to_string(name.size()) + " bytes with its temporary name, more than " + std::to_string(limit) +
               "); choose a shorter --name.";
    return std::nullopt;
}

std::optional<std::string> checkFramesFolder(const std::vector<NamedFile>& inputs, bool overwrite, bool resume,
                                             OutputsPlan& plan) {
    const std::string& folder = plan.framesFolder;
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        // It will be created after the last check; its nearest existing
        // ancestor must take it.
        fs::path ancestor = fs::absolute(folder, ec).lexically_normal();
        while (!ancestor.empty() && !fs::exists(ancestor, ec) && ancestor != ancestor.parent_path())
            ancestor = ancestor.parent_path();
        if (auto why = probeWritableFolder(ancestor.string())) return "--out " + folder + ": " + *why + ".";
        plan.createFolder = true;
        return checkFrameNameLength(folder, ancestor.string(), plan);
    }
    if (!fs::is_directory(folder, ec)) return "--out " + folder + " is not a folder.";
    if (auto why = probeWritableFolder(folder)) return "--out: " + *why + ".";
    if (auto why = checkFrameNameLength(folder, folder, plan)) return why;
    // Taken before the folder is looked at: what another run is writing
    // there is not this run's to judge, let alone to move.
    if (auto why = plan.lock.take(folder)) return why;
    // Before the folder is judged: a killed run's earlier frames are either
    // back or superseded by its own.
    recoverAsideOfKilledRuns(folder);
    FolderFrames found;
    if (auto why = surveyFrames(folder, plan.frames, plan.frameCount, found)) return why;
    for (const auto& input : inputs)
        for (const auto& frame : found.replaced)
            if (!input.path.empty() && sameFile((fs::path(folder) / frame).string(), input.path))
                return "--out " + folder + ": its frame files would replace " + input.what + " " + input.path + ".";
    // A resumed run's frames are its own (run_checkpoint.hpp).
    if ((!found.replaced.empty() || !found.others.empty()) && !overwrite && !resume)
        return "--out " + folder + " already holds frames of an earlier run (" +
               (found.replaced.empty() ? found.others : found.replaced).front() +
               ", ...); pass --overwrite to replace them or choose another folder.";
    plan.staleFrames = std::move(found.replaced);
    plan.otherFrames = std::move(found.others);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> checkOutputFiles(const std::vector<NamedFile>& files, const std::vector<NamedFile>& inputs,
                                            bool overwrite, bool resume, OutputsPlan& plan) {
    if (!plan.videoPath.empty()) {
        plan.ffmpeg = findExecutable("ffmpeg");
        if (plan.ffmpeg.empty())
            return "--video needs ffmpeg, which is not installed (on Debian: apt-get install ffmpeg); "
                   "leave out --video to write the frames only.";
    }
    const std::string& framesFolder = plan.framesFolder;

    for (std::size_t a = 0; a < files.size(); ++a) {
        const std::string& path = files[a].path;
        if (path.empty()) continue;
        std::error_code ec;
        if (fs::is_directory(path, ec)) return files[a].what + " " + path + " is a folder, not a file.";
        for (const auto& input : inputs)
            if (!input.path.empty() && sameFile(path, input.path))
                return files[a].what + " " + path + " would overwrite " + input.what + ".";
        for (std::size_t b = 0; b < a; ++b)
            if (!files[b].path.empty() && sameFile(path, files[b].path))
                return files[b].what + " and " + files[a].what + " name the same file " + path + ".";
        if (!framesFolder.empty() && sameFile(path, framesFolder))
            return files[a].what + " " + path + " is the folder --out " + framesFolder +
                   " takes the frames in; choose another name.";
        // A frame written over another output would spoil one of them.
        if (!framesFolder.empty() && plan.frames.names.matches(fs::path(path).filename().string()) &&
            sameFile(folderOf(path), framesFolder))
            return files[a].what + " " + path + " has the name of a frame of --out " + framesFolder +
                   "; choose another name.";
    }
    // Where each file's bytes will really go, once no two clash.
    for (const auto& file : files)
        if (!file.path.empty())
            if (auto why = checkWritable(file.path)) return file.what + ": " + *why + ".";

    if (framesFolder.empty()) return std::nullopt;
    return checkFramesFolder(inputs, overwrite, resume, plan);
}

}  // namespace nebrix
