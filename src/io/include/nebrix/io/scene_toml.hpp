#pragma once
// TOML scene files: everything a render needs, readable and commented by
// hand. The keys:
//
//   version = "1.0.0"       the program that wrote the file (read, not checked)
//   N = 128                 grid resolution (integer)
//   grid = [480, 270]       a W x H grid in place of N (not both)
//   fit = "contain"         how pictures are laid on the grid: "contain",
//                           "cover" or "stretch"
//   steps = 6000            number of time steps: an integer, or a string
//                           in frames ("240f") or seconds ("10s"), as are
//                           the targets' step and arrive and solver.arrive
//   [solver]  vf, vd, vg, dt: a number or keyframes [[step, value], ...];
//             sigma: a number; first_order: true/false; threads: integer
//   [source]  picture = "ring.png", sha256 = "<64 hex digits>" (optional)
//   [[targets]] picture = "star.png", step = 0 (integer), blend = 0 (integer),
//             sha256 (optional)
//   [render]  every, fps (integers); out, size, filter, video, metrics, plot,
//             contact_sheet, dump_density, save_scene (strings);
//             overwrite (true/false)
//
// Paths are stored as written; the reader of a scene makes them relative to
// the file's folder. Keys left out leave the scene as it was.
#include <cstdint>
#include <optional>
#include <string>

#include "nebrix/core/scene.hpp"

namespace nebrix {

// What the front end says over the file's own [render] every and fps, for the
// times a file gives in frames and seconds: the frames counted are those the
// run writes.
struct SceneClock {
    std::optional<std::int64_t> every, fps;
};

// Reads the TOML scene file at path into scene (over what scene holds).
// Every key is checked; a failure names the file, the line and the key
// ("scenes/a.toml:7: solver.vd: ..."), and may leave scene half read.
// runSteps: the steps the run will take when something other than the file
// sets them (the command line); a larger number lifts the file's own steps
// for the checks of its keyframes and targets.
std::optional<std::string> loadSceneToml(const std::string& path, Scene& scene,
                                         std::optional<std::int64_t> runSteps = std::nullopt,
                                         const SceneClock& clock = {});

// The same from text already in memory; name stands for the file in messages.
std::optional<std::string> readSceneToml(const std::string& text, const std::string& name, Scene& scene,
                                         std::optional<std::int64_t> runSteps = std::nullopt,
                                         const SceneClock& clock = {});

// The TOML text of a scene, every double written so that it reads back to the
// same bits; version, when given, names the program that wrote it.
std::string formatSceneToml(const Scene& scene, const std::string& version = "");

// Writes formatSceneToml(scene, version) through the atomic writer.
std::optional<std::string> saveSceneToml(const std::string& path, const Scene& scene,
                                         const std::string& version = "");

}  // namespace nebrix
