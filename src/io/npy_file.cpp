#include "nebrix/io/npy_file.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "nebrix/core/grid.hpp"
#include "nebrix/io/atomic_file.hpp"

namespace nebrix {

namespace {

void appendLittleEndian(std::string& out, const double* values, std::size_t count) {
    if (count == 0) return;  // an empty grid's values may be no pointer at all
    const std::size_t start = out.size();
    out.resize(start + count * 8);
    char* p = &out[start];
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, values, count * 8);
    } else {
        for (std::size_t k = 0; k < count; ++k) {
            const auto bits = std::bit_cast<std::uint64_t>(values[k]);
            for (int b = 0; b < 8; ++b) p[k * 8 + b] = static_cast<char>(bits >> (8 * b));
        }
    }
}

// The magic, the version, the header's length and the header: a Python dict
// literal padded with blanks and a newline so the data starts on a 64-byte
// boundary, as numpy writes it.
std::string npyHeader(std::int64_t rows, std::int64_t cols) {
    std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                       std::to_string(cols) + "), }";
    const std::size_t prefix = 10;  // magic (6), version (2), length (2)
    const std::size_t total = (prefix + dict.size() + 1 + 63) / 64 * 64;
    dict.append(total - prefix - dict.size() - 1, ' ');
    dict.push_back('\n');
    std::string out("\x93NUMPY\x01\x00", 8);
    out.push_back(static_cast<char>(dict.size() & 0xff));
    out.push_back(static_cast<char>(dict.size() >> 8));
    return out + dict;
}

}  // namespace

std::string encodeNpy(const double* values, std::int64_t rows, std::int64_t cols) {
    std::string out = npyHeader(rows, cols);
    appendLittleEndian(out, values, static_cast<std::size_t>(rows * cols));
    return out;
}

std::optional<std::string> writeInteriorNpy(const std::string& path, const std::vector<double>& field,
                                            std::int32_t N) {
    const Index n = N > 0 ? N : 0;
    if (field.size() != static_cast<std::size_t>(CellGrid::size(n)))
        return "cannot write " + path + ": the field does not match N = " + std::to_string(N);
    std::vector<double> interior(static_cast<std::size_t>(n * n));
    for (Index row = 0; row < n; ++row)
        for (Index i = 1; i <= n; ++i)
            interior[static_cast<std::size_t>(row * n + i - 1)] = field[static_cast<std::size_t>(CellGrid::at(n, i, n - row))];
    return writeFileAtomically(path, encodeNpy(interior.data(), n, n));
}

}  // namespace nebrix
