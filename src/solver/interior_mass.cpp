#include "interior_mass.hpp"

namespace nebrix {

// Byte 0 goes to the top-left interior cell: file rows run top to bottom,
// grid rows bottom to top.
void readPicture(const RawImage& picture, Index N, std::vector<double>& field) {
    for (Index k = 0; k < N * N; ++k) {
        const Index r = k / N;
        const Index m = k % N;
        field[CellGrid::at(N, m + 1, N - r)] = picture[k] * (1.0 / 256.0);
    }
}

double interiorMass(const std::vector<double>& field, Index N) {
    double sum = 0.0;
    for (Index j = 1; j <= N; ++j)
        for (Index i = 1; i <= N; ++i) sum += field[CellGrid::at(N, i, j)];
    return sum;
}

void rescaleInterior(std::vector<double>& field, Index N, double from, double to) {
    if (from == 0.0) return;
    const double inverse = 1.0 / from;
    for (Index j = 1; j <= N; ++j)
        for (Index i = 1; i <= N; ++i) {
            double& cell = field[CellGrid::at(N, i, j)];
            cell = cell * inverse * to;
        }
}

}  // namespace nebrix
