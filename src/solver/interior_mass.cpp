#include "interior_mass.hpp"

namespace nebrix {

// Byte 0 goes to the top-left interior cell: file rows run top to bottom,
// grid rows bottom to top. A row of the picture is a row of the grid, width
// bytes long.
void readPicture(const RawImage& picture, GridSize grid, std::vector<double>& field) {
    const Index W = grid.width, H = grid.height;
    for (Index k = 0; k < W * H; ++k) {
        const Index r = k / W;
        const Index m = k % W;
        field[CellGrid::at(W, m + 1, H - r)] = picture[k] * (1.0 / 256.0);
    }
}

double interiorMass(const std::vector<double>& field, GridSize grid) {
    const Index W = grid.width, H = grid.height;
    double sum = 0.0;
    for (Index j = 1; j <= H; ++j)
        for (Index i = 1; i <= W; ++i) sum += field[CellGrid::at(W, i, j)];
    return sum;
}

void rescaleInterior(std::vector<double>& field, GridSize grid, double from, double to) {
    if (from == 0.0) return;
    const Index W = grid.width, H = grid.height;
    const double inverse = 1.0 / from;
    for (Index j = 1; j <= H; ++j)
        for (Index i = 1; i <= W; ++i) {
            double& cell = field[CellGrid::at(W, i, j)];
            cell = cell * inverse * to;
        }
}

}  // namespace nebrix
