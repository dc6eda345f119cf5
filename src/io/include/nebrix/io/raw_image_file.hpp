#pragma once
// Reading headerless raw grey-scale images: one unsigned byte per pixel, rows
// from the top, no header. Nothing here depends on the file's name or on N.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "nebrix/core/raw_image.hpp"

namespace nebrix {

// An opened raw image file, read as untranslated bytes. Closes itself.
class RawImageFile {
public:
    explicit RawImageFile(std::FILE* file) : file_(file) {}
    std::FILE* get() const { return file_.get(); }
    void close() { file_.reset(); }

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
};

// Opens path for byte-wise reading. An empty path, a missing file, one that
// cannot be read and a directory all give nothing.
std::optional<RawImageFile> openRawImage(const std::string& path);

// Empties image, appends every byte of the file from its start to its end as a
// double 0.0..255.0, then closes the file. A read error ends the reading like
// the end of the file would.
void readRawImage(RawImageFile& file, RawImage& image);

}  // namespace nebrix
