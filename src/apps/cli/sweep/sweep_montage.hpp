#pragma once
// The sweep's montage: a tile per run (its last density, or why it failed)
// labelled with its values, in a grid whose rows follow the axes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nebrix/render/montage.hpp"
#include "sweep_plan.hpp"
#include "sweep_records.hpp"

namespace nebrix::cli {

// The montage's columns: one per value of the last axis of several values
// when two or more axes have several and it has at most 12, so that each row
// of the grid is one combination of the other values; else a near-square grid.
int montageColumns(const std::vector<SweepAxis>& axes, std::size_t runs);

// A run's last density, from its dump (density.npy), drawn as a tile;
// nothing when the file is not an N x N array as this run writes it.
std::optional<GreyPicture> readTile(const std::string& dumpPath, std::int64_t expectedN);
// The same for a run on a W x H grid: an H x W array, drawn in its proportion.
std::optional<GreyPicture> readTile(const std::string& dumpPath, GridSize expected);

// The montage of the sweep's runs, results in the runs' order; the tiles'
// pictures are moved out of results.
GreyPicture sweepMontage(const Sweep& sweep, std::vector<RunResult>& results);

}  // namespace nebrix::cli
