/*
 * Turns arrays of doubles into NumPy .npy bytes of version 1.0 and back, as little-endian float64
 * in C order whatever the machine's own byte order. encodeNpy puts npyHeader's text in front of
 * the values from appendLittleEndian; decodeNpy checks that same layout before it touches the
 * values. writeInteriorNpy strips the border from a grid field, turns its rows top first and
 * passes the encoded bytes to writeFileAtomically.
 */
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
    // Rounds up to a multiple of 64, counting the newline. A 3 by 4 array has a dict of 59
    // characters: (10 + 59 + 1 + 63) / 64 * 64 = 128, so 58 blanks and the newline bring the dict
    // to 118 bytes.
    const std::size_t total = (prefix + dict.size() + 1 + 63) / 64 * 64;
    dict.append(total - prefix - dict.size() - 1, ' ');
    dict.push_back('\n');
    // The length 8 is given because the literal holds a zero byte, at which a plain conversion
    // would stop.
    std::string out("\x93NUMPY\x01\x00", 8);
    out.push_back(static_cast<char>(dict.size() & 0xff));
    out.push_back(static_cast<char>(dict.size() >> 8));
    return out + dict;
}

// The number after `key` in the header dict, up to the next non-digit.
bool numberAfter(const std::string& text, std::size_t& at, std::int64_t& value) {
    while (at < text.size() && text[at] == ' ') ++at;
    // At most nine digits are taken, so value stays below 10^9; a tenth digit fails the last test,
    // as does having no digit. On success at is left just after the number.
    const std::size_t start = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 9)
        value = value * 10 + (text[at++] - '0');
    return at > start && (at >= text.size() || text[at] < '0' || text[at] > '9');
}

}  // namespace

// Returns why it failed, or nothing. values changes only once the checks have passed, but rows and
// cols may already be overwritten when a later check fails.
std::optional<std::string> decodeNpy(const std::string& bytes, std::int64_t& rows, std::int64_t& cols,
                                     std::vector<double>& values) {
    if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) return std::string("not a NumPy .npy file");
    if (bytes[6] != 1 || bytes[7] != 0) return std::string("not a version 1.0 .npy file");
    const std::size_t length = static_cast<unsigned char>(bytes[8]) | (static_cast<std::size_t>(static_cast<unsigned char>(bytes[9])) << 8);
    if (bytes.size() < 10 + length) return std::string("the .npy header is cut short");
    const std::string header = bytes.substr(10, length);
    if (header.find("'descr': '<f8'") == std::string::npos) return std::string("the .npy array is not of float64");
    if (header.find("'fortran_order': False") == std::string::npos)
        return std::string("the .npy array is not in C order");
    std::size_t at = header.find("'shape': (");
    if (at == std::string::npos) return std::string("the .npy header has no shape");
    at += 10;
    // The comma and the bracket settle the dimensions: (5,) fails for want of a second number, (2,
    // 3, 4) at its second comma.
    if (!numberAfter(header, at, rows) || header.compare(at, 1, ",") != 0) return std::string("the .npy array is not 2-D");
    ++at;
    if (!numberAfter(header, at, cols) || header.compare(at, 1, ")") != 0) return std::string("the .npy array is not 2-D");
    const std::size_t data = 10 + length;
    // With both factors below 10^9 the product times 8 fits 64 bits. Equality also keeps the
    // loop's reads inside bytes and ties the allocation to the file's size: 3 by 4 needs exactly
    // 96 bytes.
    if (static_cast<unsigned long long>(rows) * static_cast<unsigned long long>(cols) * 8 != bytes.size() - data)
        return std::string("the .npy data does not match its shape");
    values.resize(static_cast<std::size_t>(rows * cols));
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::uint64_t bits = 0;
        for (int b = 0; b < 8; ++b) bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[data + k * 8 + static_cast<std::size_t>(b)])) << (8 * b);
        values[k] = std::bit_cast<double>(bits);
    }
    return std::nullopt;
}

std::string encodeNpy(const double* values, std::int64_t rows, std::int64_t cols) {
    std::string out = npyHeader(rows, cols);
    appendLittleEndian(out, values, static_cast<std::size_t>(rows * cols));
    return out;
}

std::optional<std::string> writeInteriorNpy(const std::string& path, const std::vector<double>& field,
                                            std::int32_t N) {
    return writeInteriorNpy(path, field, GridSize::square(N > 0 ? N : 0));
}

std::optional<std::string> writeInteriorNpy(const std::string& path, const std::vector<double>& field, GridSize grid) {
    const Index w = grid.width > 0 ? grid.width : 0, h = grid.height > 0 ? grid.height : 0;
    if (field.size() != static_cast<std::size_t>(CellGrid::size(w, h)))
        return "cannot write " + path + ": the field does not match " +
               (grid.isSquare() ? "N = " + std::to_string(grid.width)
                                : "the grid " + std::to_string(grid.width) + "x" + std::to_string(grid.height));
    // H rows of W, the top row (grid row H) first.
    std::vector<double> interior(static_cast<std::size_t>(w * h));
    // Field rows are w + 2 long, border included, and run from the bottom up. For w = 3, h = 2,
    // output row 0 starts at field[1 + 2 * 5] = field[11] and row 1 at field[6]; columns 0 and w +
    // 1 are left out.
    for (Index row = 0; row < h; ++row)
        for (Index i = 1; i <= w; ++i)
            interior[static_cast<std::size_t>(row * w + i - 1)] = field[static_cast<std::size_t>(i + (h - row) * (w + 2))];
    return writeFileAtomically(path, encodeNpy(interior.data(), h, w));
}

}  // namespace nebrix
