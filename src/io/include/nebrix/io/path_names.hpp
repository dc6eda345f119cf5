#pragma once
// Paths compared and rewritten by name: what every front end needs to tell
// whether two names are one file and to name a file from another folder.
#include <string>

namespace nebrix {

// The extension of path's file name in lower case, with its dot (".png"); "" when it has none.
std::string extensionOf(const std::string& path);

// path made absolute from the current folder and normalised by name (no
// links followed); "fr/" and "fr" are one folder.
std::string absolutePath(const std::string& path);

// By name, or by being one file already (links, hard links).
bool sameFile(const std::string& a, const std::string& b);

// path as seen from folder, both taken from the current folder; the absolute
// path where no relative one exists.
std::string pathFrom(const std::string& folder, const std::string& path);

}  // namespace nebrix
