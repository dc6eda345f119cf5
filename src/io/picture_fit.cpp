#include "nebrix/io/picture_fit.hpp"

#include <algorithm>

#include "picture_rows.hpp"

namespace nebrix {

std::optional<PictureFit> parsePictureFit(std::string_view text) {
    if (text == "stretch") return PictureFit::Stretch;
    if (text == "contain") return PictureFit::Contain;
    if (text == "cover") return PictureFit::Cover;
    return std::nullopt;
}

const char* pictureFitName(PictureFit fit) {
    switch (fit) {
        case PictureFit::Contain: return "contain";
        case PictureFit::Cover: return "cover";
        case PictureFit::Stretch: break;
    }
    return "stretch";
}

namespace {

// a * b / c rounded to the nearest whole number (halves up), in 1..limit.
// Integers throughout, so the placement never depends on rounding of doubles.
std::int64_t scaled(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t limit) {
    return std::clamp<std::int64_t>((2 * a * b + c) / (2 * c), 1, limit);
}

}  // namespace

PicturePlacement placePicture(int width, int height, GridSize grid, PictureFit fit) {
    PicturePlacement p{0, 0, width, height, 0, 0, grid.width, grid.height};
    const std::int64_t w = width, h = height, gw = grid.width, gh = grid.height;
    // The picture is at least as wide, for its height, as the grid.
    const bool wider = gw * h <= gh * w;
    if (fit == PictureFit::Contain) {
        if (wider) p.cellHeight = static_cast<std::int32_t>(scaled(h, gw, w, gh));
        else p.cellWidth = static_cast<std::int32_t>(scaled(w, gh, h, gw));
        p.cellX = (grid.width - p.cellWidth) / 2;
        p.cellY = (grid.height - p.cellHeight) / 2;
    } else if (fit == PictureFit::Cover) {
        if (wider) p.sourceWidth = static_cast<int>(scaled(gw, h, gh, w));
        else p.sourceHeight = static_cast<int>(scaled(gh, w, gw, h));
        p.sourceX = (width - p.sourceWidth) / 2;
        p.sourceY = (height - p.sourceHeight) / 2;
    }
    return p;
}

std::string placementNote(int width, int height, GridSize grid, PictureFit fit) {
    if (width == grid.width && height == grid.height) return "";
    std::string note = ", resampled to " + dimensions(grid.width, grid.height);
    // Only a picture of another proportion has margins or a crop.
    if (fit != PictureFit::Stretch && std::int64_t{width} * grid.height != std::int64_t{height} * grid.width) {
        const PicturePlacement p = placePicture(width, height, grid, fit);
        note += fit == PictureFit::Contain
                    ? " (contained: " + dimensions(p.cellWidth, p.cellHeight) + " cells of it show the picture)"
                    : " (covered: " + dimensions(p.sourceWidth, p.sourceHeight) + " pixels of the picture show)";
    }
    return note;
}

}  // namespace nebrix
