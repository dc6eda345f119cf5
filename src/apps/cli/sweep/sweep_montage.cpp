/*
 * Turns the density dumps of a sweep's runs into tiles and lays them out, labelled, as one
 * picture. readTile refuses a dump of the wrong size before indexing it, then flips its rows and
 * adds a border ring for drawDensity. sweepMontage moves pictures out of the results, so they must
 * be filled in before it is called.
 */
#include "sweep_montage.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "nebrix/core/limits.hpp"
#include "nebrix/io/npy_file.hpp"
#include "nebrix/render/frame_drawing.hpp"

namespace nebrix::cli {

int montageColumns(const std::vector<SweepAxis>& axes, std::size_t runs) {
    // Axes of one value change nothing in the order; the last of the others
    // changes fastest.
    std::vector<std::size_t> counts;
    for (const SweepAxis& axis : axes)
        if (axis.values.size() > 1) counts.push_back(axis.values.size());
    // Axes of 3, 1 and 4 values leave counts of 3 and 4, so 4 columns and, for the 12 runs, 3
    // rows.
    if (counts.size() >= 2 && counts.back() <= 12) return static_cast<int>(counts.back());
    // The smallest square that holds the runs: 10 runs need 4 columns, since 3 x 3 is 9; no runs
    // still give 1.
    int columns = 1;
    while (static_cast<std::size_t>(columns) * static_cast<std::size_t>(columns) < runs) ++columns;
    return columns;
}

std::optional<GreyPicture> readTile(const std::string& dumpPath, GridSize expected) {
    if (expected.isSquare()) return readTile(dumpPath, std::int64_t{expected.width});
    std::string bytes;
    const std::size_t limit = static_cast<std::size_t>(expected.cells()) * sizeof(double) + (std::size_t{1} << 16) + 16;
    if (readRunFile(dumpPath, limit, bytes)) return std::nullopt;
    std::int64_t rows = 0, cols = 0;
    std::vector<double> interior;
    // The size test must come before the copy below, whose indices rely on interior holding H x W
    // numbers.
    if (decodeNpy(bytes, rows, cols, interior) || rows != expected.height || cols != expected.width) return std::nullopt;
    const std::int64_t W = cols, H = rows;
    std::vector<double> field(static_cast<std::size_t>((W + 2) * (H + 2)), 0.0);
    for (std::int64_t j = 0; j < H + 2; ++j)
        for (std::int64_t i = 0; i < W + 2; ++i) {
            // For H = 4, j from 0 to 5 reads rows 3, 3, 2, 1, 0, 0: the order is flipped and the
            // ring repeats the edge.
            const std::int64_t row = H - std::clamp<std::int64_t>(j, 1, H);
            const std::int64_t col = std::clamp<std::int64_t>(i, 1, W) - 1;
            field[static_cast<std::size_t>(j * (W + 2) + i)] = interior[static_cast<std::size_t>(row * W + col)];
        }
    int width = kMontageTileSize, height = kMontageTileSize;
    // The longer side fills the tile and the other is rounded to the nearest pixel, but never to
    // 0: a 300 x 100 grid is drawn a third as high as the tile.
    if (W > H) height = static_cast<int>(std::max<std::int64_t>(1, (2 * kMontageTileSize * H + W) / (2 * W)));
    else width = static_cast<int>(std::max<std::int64_t>(1, (2 * kMontageTileSize * W + H) / (2 * H)));
    return drawDensity(field, FrameGrid(expected, FrameFilter::Linear), width, height);
}

std::optional<GreyPicture> readTile(const std::string& dumpPath, std::int64_t expectedN) {
    std::string bytes;
    // The array and a header of at most 64 KiB.
    const std::size_t limit = static_cast<std::size_t>(expectedN * expectedN) * sizeof(double) + (std::size_t{1} << 16) + 16;
    if (readRunFile(dumpPath, limit, bytes)) return std::nullopt;
    std::int64_t rows = 0, cols = 0;
    std::vector<double> interior;
    if (decodeNpy(bytes, rows, cols, interior) || rows != cols || rows != expectedN || rows < 1 || rows > kMaxN)
        return std::nullopt;
    // Back to the solver's cell order (row 0 of the array is grid row N); the
    // boundary ring repeats its interior neighbour, which is all the drawing
    // reads of it.
    const std::int64_t N = rows, side = N + 2;
    std::vector<double> field(static_cast<std::size_t>(side * side), 0.0);
    for (std::int64_t j = 0; j < side; ++j)
        for (std::int64_t i = 0; i < side; ++i) {
            const std::int64_t row = N - std::clamp<std::int64_t>(j, 1, N);
            const std::int64_t col = std::clamp<std::int64_t>(i, 1, N) - 1;
            field[static_cast<std::size_t>(j * side + i)] = interior[static_cast<std::size_t>(row * N + col)];
        }
    return drawDensity(field, static_cast<std::int32_t>(N), kMontageTileSize, kMontageTileSize);
}

GreyPicture sweepMontage(const Sweep& sweep, std::vector<RunResult>& results) {
    std::vector<MontageTile> tiles;
    // Run k and result k belong together, so results must not be longer than sweep.runs.
    for (std::size_t k = 0; k < results.size(); ++k) {
        std::vector<std::string> words;
        for (const auto& [key, value] : sweep.runs[k].values) words.push_back(key + "=" + value);
        MontageTile tile;
        tile.label = wrapWords(words, static_cast<std::size_t>(montageLabelCharacters()));
        RunResult& r = results[k];
        if (r.failed) {
            // Only digits means an exit status: "3" is labelled FAILED: STATUS 3, while other text
            // is shown as it is.
            const bool numeric = !r.status.empty() && r.status.find_first_not_of("0123456789") == std::string::npos;
            tile.label.push_back(numeric ? "FAILED: STATUS " + r.status : "FAILED: " + r.status);
        } else {
            char text[48];
            // An empty finalL1 reads as 0 here, but the next line then drops this text for "L1 ?".
            // 0.0123456 is shown as 0.01235.
            std::snprintf(text, sizeof text, "L1 %.4g", std::strtod(r.finalL1.c_str(), nullptr));
            tile.label.push_back(r.finalL1.empty() ? "L1 ?" : text);
            tile.picture = std::move(r.picture);
        }
        tiles.push_back(std::move(tile));
    }
    return montage(tiles, montageColumns(sweep.axes, tiles.size()));
}

}  // namespace nebrix::cli
