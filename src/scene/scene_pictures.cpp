/*
 * Reads the source, the first target and the later targets of a scene onto its grid, as smoke
 * levels and, in a colour run, colours beside them. Later targets that show the same picture share
 * one copy: a file seen before is recognised without reading it again, and a different file with
 * equal content is found by hash and comparison. laterTargetPicture maps each later target to its
 * copy. The number of different copies is held within a memory budget, checked before each new one
 * is kept.
 */
#include "nebrix/scene/scene_pictures.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "nebrix/core/grid_text.hpp"
#include "nebrix/core/limits.hpp"
#include "nebrix/io/picture_format.hpp"
#include "nebrix/io/colour_picture.hpp"
#include "nebrix/io/picture_import.hpp"
#include "nebrix/scene/solver_modes.hpp"

namespace nebrix {

// Grows with the grid through solverBytes, but never falls below the fixed minimum, so small grids
// can still have many targets.
std::int64_t targetPictureBudget(const Scene& scene) {
    return std::max(kMinTargetPictureBudget, solverBytes(scene.gridSize(), scene.sigma));
}

PictureFit pictureFitOf(const Scene& scene) {
    // A fit name that does not parse counts as none given, and the default for the kind of grid
    // applies.
    if (scene.fit)
        if (auto fit = parsePictureFit(*scene.fit)) return *fit;
    return scene.grid ? PictureFit::Contain : PictureFit::Stretch;
}

namespace {

// A raw file too short for the grid. N x N keeps its message as it was.
std::optional<std::string> checkLength(const char* role, const RawImage& image, const Scene& scene) {
    if (!scene.grid) return checkImageLength(role, image, scene.N);
    // One byte per cell: a 64 x 32 grid needs 2048 bytes, and a longer file passes.
    const std::int64_t needed = scene.grid->cells();
    if (static_cast<std::int64_t>(image.size()) >= needed) return std::nullopt;
    return std::string("The ") + role + " image holds " + std::to_string(image.size()) + " bytes, but the grid " +
           gridText(*scene.grid) + " needs " + std::to_string(needed) + " (W*H).";
}

}  // namespace

// Fills images as it goes, so after a returned reason they may be partly filled. The stop flag may
// be null; it is looked at before each picture, not during a read.
std::optional<std::string> loadScenePictures(const Scene& scene, bool quiet, ScenePictures& images,
                                             const volatile std::sig_atomic_t* stop) {
    auto stopped = [&] { return stop != nullptr && *stop != 0; };
    const std::string interrupted = "interrupted while reading the pictures.";
    const bool colour = modesOf(scene).colour.value_or(ColourMode::Off) != ColourMode::Off;
    const GridSize grid = scene.gridSize();
    const PictureFit fit = pictureFitOf(scene);
    // In colour the coverage is the smoke, and the colours go beside it.
    auto load = [&](const char* role, const std::string& path, RawImage& image, ColourImage* colours,
                    std::string& description) -> std::optional<std::string> {
        if (!colour) return loadSolverImage(role, path, grid, fit, image, description);
        ColourImage read;
        if (auto why = loadSolverColourImage(role, path, grid, fit, read, description)) return why;
        // The coverage is copied out before the whole picture is moved into colours; the other way
        // round would copy from a moved-from object.
        image = read.coverage;
        if (colours) *colours = std::move(read);
        return std::nullopt;
    };
    // The colour images must exist before the table below takes pointers to them.
    if (colour) {
        images.sourceColour.emplace();
        images.targetColour.emplace();
    }
    const struct {
        const char* role;
        const std::string& path;
        RawImage& image;
        ColourImage* colours;
    } roles[] = {{"source", scene.sourcePath, images.source, colour ? &*images.sourceColour : nullptr},
                 {"target", scene.targetPath, images.target, colour ? &*images.targetColour : nullptr}};
    // A picture the user meant as one but that does not open like one
    // would otherwise run as noise without a word.
    auto note = [&](const char* role, const std::string& path, std::string description) {
        if (quiet) return;
        // rfind at position 0 tests for a prefix. "raw, 4096 bytes" loses its first five
        // characters and becomes "4096 bytes read as raw levels ...".
        if (description.rfind("raw", 0) == 0)  // "raw, 4096 bytes"
            description = description.substr(5) + " read as raw levels (not a " + kReadPictureFormats + " picture)";
        images.notes.push_back(std::string(role) + " " + path + ": " + description);
    };
    auto tooShort = [&](const std::string& why, const std::string& path) {
        return why + " File: " + path + " (not a " + kReadPictureFormats + " picture, so it is read as a raw file).";
    };
    for (const auto& i : roles) {
        if (stopped()) return interrupted;
        std::string description;
        if (auto why = load(i.role, i.path, i.image, i.colours, description)) return why;
        if (auto why = checkLength(i.role, i.image, scene)) return tooShort(*why, i.path);
        note(i.role, i.path, description);
    }
    // Emptied first, so that pictures from an earlier call cannot shift the indices counted below.
    images.laterTargets.clear();
    images.laterTargetColours.clear();
    images.laterTargetPicture.assign(scene.laterTargets.size(), 0);
    // A file is known by its device and inode (a pipe by neither: read each time).
    std::map<std::pair<dev_t, ino_t>, std::size_t> byFile;
    // Content hash to index in laterTargets. Different pictures may share a hash, hence a multimap
    // and a full comparison.
    std::unordered_multimap<std::size_t, std::size_t> byContent;
    // Colour keeps four numbers per cell, the coverage and three channels: at 256 x 256 a picture
    // takes 512 KiB without colour and 2 MiB with it.
    const std::int64_t pictureBytes = static_cast<std::int64_t>(sizeof(double)) * grid.cells() * (colour ? 4 : 1);
    const std::int64_t budget = targetPictureBudget(scene);
    for (std::size_t k = 0; k < scene.laterTargets.size(); ++k) {
        if (stopped()) return interrupted;
        const std::string& path = scene.laterTargets[k].picturePath;
        struct stat info {};
        // stat follows symbolic links, so two names of one file give the same device and inode.
        const bool regular = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        if (regular)
            if (const auto it = byFile.find({info.st_dev, info.st_ino}); it != byFile.end()) {
                // A known file is neither read nor noted again, and costs nothing of the budget.
                images.laterTargetPicture[k] = it->second;
                continue;
            }
        RawImage image;
        ColourImage colours;
        std::string description;
        if (auto why = load("target", path, image, &colours, description)) return why;
        if (auto why = checkLength("target", image, scene)) return tooShort(*why, path);
        note("target", path, description);
        const std::size_t hash = std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(image.data()), image.size() * sizeof(double)));
        // One past the last kept picture stands for "not seen yet"; a match below replaces it with
        // the index of the equal one.
        std::size_t index = images.laterTargets.size();
        const auto [first, last] = byContent.equal_range(hash);
        for (auto it = first; it != last; ++it)
            if (images.laterTargets[it->second] == image &&
                (!colour || (images.laterTargetColours[it->second].red == colours.red &&
                             images.laterTargetColours[it->second].green == colours.green &&
                             images.laterTargetColours[it->second].blue == colours.blue)))
                index = it->second;
        if (index == images.laterTargets.size()) {
            // Counts the picture about to be added, so the budget is never passed. The message
            // says k + 2 because the first later target is the scene's second target.
            if (pictureBytes * static_cast<std::int64_t>(index + 1) > budget)
                return "the scene's targets hold more than " + std::to_string(index) +
                       " different pictures, more than the run keeps in memory at " +
                       (scene.grid ? "the grid " + gridText(grid) : "N = " + std::to_string(scene.N)) +
                       " (" + std::to_string(budget >> 20) + " MiB; target " + std::to_string(k + 2) + ", " + path +
                       "). Use fewer different pictures, or a smaller " + (scene.grid ? "grid." : "N.");
            images.laterTargets.push_back(std::move(image));
            // Pushed together with the levels, so one index serves both lists.
            if (colour) images.laterTargetColours.push_back(std::move(colours));
            byContent.emplace(hash, index);
        }
        images.laterTargetPicture[k] = index;
        // Recorded for a duplicate by content too, so that the next use of this file skips the
        // read.
        if (regular) byFile[{info.st_dev, info.st_ino}] = index;
    }
    return std::nullopt;
}

}  // namespace nebrix
