#pragma once
// The resolved scene of a run: every value in force, the pictures with
// their SHA-256 and the program's version, so that running it again gives
// the same bits.
#include <optional>
#include <string>

#include "nebrix/core/scene.hpp"
#include "nebrix/scene/run_settings.hpp"

namespace nebrix {

// Why a picture of the scene cannot be named in a resolved scene (a pipe or
// a device is read once and cannot be named again), or nothing. what names
// the option or call that asks for it in the message ("--save-scene").
std::optional<std::string> checkNameablePictures(const Scene& scene, const std::string& what);

// The scene as it runs with settings: its length, first order and modes as
// in force, the threads left out (the results never depend on them), no
// outputs, the pictures relative to the folder of path with their SHA-256.
// Returns why a picture could not be hashed, or nothing.
std::optional<std::string> resolvedScene(const Scene& scene, const RunSettings& settings, const std::string& path,
                                         Scene& resolved, const std::string& what = "--save-scene");

// Checks that the scene's pictures are those its SHA-256 values name, where
// it names any (a resolved scene does).
std::optional<std::string> checkPictureDigests(const Scene& scene);

}  // namespace nebrix
