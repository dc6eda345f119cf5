#pragma once
// Configuration files (.cfg): eight text lines holding N, vf, vd, vg, sigma,
// dt, the source image path and the target image path. Numbers are written in
// the classic notation with 6 significant digits; reading is token-based, so
// any white space separates the items and a path with a blank reads back as
// two words.
#include <cstdint>
#include <istream>
#include <string>

namespace nebrix {

struct Configuration {
    std::int32_t N = 0;
    double vf = 0.0;
    double vd = 0.0;
    double vg = 0.0;
    double sigma = 0.0;
    double dt = 0.0;
    std::string sourcePath;
    std::string targetPath;
};

// The file's text, each line closed by '\n'.
std::string formatConfiguration(const Configuration& configuration);

// Reads the items in file order into configuration. A number is stored only
// when it was read whole and in range; after the first failed item nothing
// more is read. Both paths are always replaced: by the words read, or by ""
// where no word was read.
void readConfiguration(std::istream& in, Configuration& configuration);

// Opens path and reads it as above. Returns false, changing nothing, when the
// file cannot be opened.
bool loadConfiguration(const std::string& path, Configuration& configuration);

// Writes the file so that the old one survives any failure: the text goes to a
// temporary file in the same folder, which replaces path only after every
// write and the close succeeded. Returns "" on success, else why it failed.
std::string saveConfiguration(const std::string& path, const Configuration& configuration);

}  // namespace nebrix
