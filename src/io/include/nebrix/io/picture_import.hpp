#pragma once
// Source and target pictures for the solver. A raw file is handed over byte
// for byte, exactly as the dialog reads it; a PNG, PGM/PPM or JPEG picture,
// recognised by its first bytes whatever its name (picture_format.hpp), is
// decoded (picture_decoder.hpp), turned to grey (luma, transparent parts over
// black), resampled to N x N with an area filter (resample.hpp) and handed
// over as the N*N bytes a raw file of it would hold, top row first.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nebrix/core/grid_size.hpp"
#include "nebrix/core/raw_image.hpp"
#include "nebrix/io/picture_fit.hpp"

namespace nebrix {

// Reads path for the solver as described at the top, once and from its start
// (a pipe or a FIFO is as good as a file), and never more of it than needed:
// a raw file gives its first N*N bytes (all of them when it is shorter), a
// picture no more than its header's size and the pixel limit allow, so an
// endless input such as /dev/zero ends at once. role ("source" or "target")
// names the image in messages. A picture gives exactly N*N entries.
// description tells what was found, for the user. Returns why it failed, or
// nothing.
std::optional<std::string> loadSolverImage(const std::string& role, const std::string& path,
                                           std::int32_t N, RawImage& image, std::string& description);
// The same for a W x H grid: a raw file gives its first W*H bytes, a picture
// is laid on the grid as fit says (picture_fit.hpp) and gives W*H entries,
// top row first.
std::optional<std::string> loadSolverImage(const std::string& role, const std::string& path, GridSize grid,
                                           PictureFit fit, RawImage& image, std::string& description);

// Reads a picture file (not raw) as above and resamples it to N x N bytes,
// for the import command. Returns why it failed, or nothing.
std::optional<std::string> importPicture(const std::string& path, std::int32_t N,
                                         std::vector<std::uint8_t>& bytes, std::string& description);
std::optional<std::string> importPicture(const std::string& path, GridSize grid, PictureFit fit,
                                         std::vector<std::uint8_t>& bytes, std::string& description);

}  // namespace nebrix
