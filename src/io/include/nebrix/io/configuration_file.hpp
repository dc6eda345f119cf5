#pragma once
// Configuration files (.cfg), the scene files of both programs: eight text
// lines holding N, vf, vd, vg, sigma, dt, the source image path and the target
// image path. Numbers are written in the classic notation with 6 significant
// digits; reading is token-based, so any white space separates the items and a
// path with a blank reads back as two words.
#include <istream>
#include <optional>
#include <string>

#include "nebrix/core/scene.hpp"

namespace nebrix {

// The items of the file in their order: item k is on line k + 1.
enum class SceneItem { N, vf, vd, vg, sigma, dt, sourcePath, targetPath };

// "N", "vf", ..., "source path", "target path".
const char* sceneItemName(SceneItem item);

// Which items a read took from the file. Reading stops at the first item that
// fails, so the items read are always the first `count` of them.
struct ItemsRead {
    int count = 0;
    bool has(SceneItem item) const { return static_cast<int>(item) < count; }
    // Where reading stopped: the line (from 1) of the word that was not a
    // number, and that word; "" when the text ended first.
    int line = 1;
    std::string word;
    int lastLine = 0;  // the line of the last word read, 0 for none
};

// The file's text, each line closed by '\n'.
std::string formatConfiguration(const Scene& scene);

// Reads the items in file order into scene. A number is the longest number
// at the start of what is left, and is stored only when one was read and it
// is in range; a number with a decimal comma ("0,8") is an item that fails; after the
// first failed item nothing more is read. Both paths are always replaced: by the words read, or by "" where no
// word was read.
ItemsRead readConfiguration(std::istream& in, Scene& scene);

// Opens path and reads it as above. Returns why the file cannot be opened or
// read (a folder, a missing or unreadable file), changing nothing then; or
// nothing. items, when given, receives which items were read.
std::optional<std::string> loadConfiguration(const std::string& path, Scene& scene,
                                             ItemsRead* items = nullptr);

// Writes the file through the atomic writer (atomic_file.hpp), so the old
// file survives any failure. Returns why it failed, or nothing.
std::optional<std::string> saveConfiguration(const std::string& path, const Scene& scene);

}  // namespace nebrix
