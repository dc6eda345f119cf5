/*
 * Reads the header in one forward pass: a single cursor moves through the bytes, shared by one
 * helper that skips gaps and one that reads a number, and the first mismatch ends the parse with
 * nothing.
 */
#include "pnm_header.hpp"

namespace nebrix {

namespace {

bool isPnmSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<PnmHeader> parsePnmHeader(std::string_view bytes) {
    if (bytes.size() < 3 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return std::nullopt;
    PnmHeader header;
    header.components = bytes[1] == '6' ? 3 : 1;
    std::size_t k = 2;
    auto skipSpace = [&]() {
        for (;;) {
            while (k < bytes.size() && isPnmSpace(bytes[k])) ++k;
            if (k >= bytes.size() || bytes[k] != '#') return;
            while (k < bytes.size() && bytes[k] != '\n' && bytes[k] != '\r') ++k;
        }
    };
    // The tenth digit proves a number too long, so the loop stops there; ten digits still fit a
    // long long, and the nine that pass, at most 999999999, fit the int.
    auto number = [&](int& value) {
        const std::size_t first = k;
        long long v = 0;
        while (k < bytes.size() && bytes[k] >= '0' && bytes[k] <= '9' && k - first < 10) {
            v = v * 10 + (bytes[k] - '0');
            ++k;
        }
        const std::size_t digits = k - first;
        if (digits == 0 || digits > 9) return false;
        value = static_cast<int>(v);
        return true;
    };
    if (k >= bytes.size() || !isPnmSpace(bytes[k])) return std::nullopt;
    skipSpace();
    if (!number(header.width)) return std::nullopt;
    if (k >= bytes.size() || !(isPnmSpace(bytes[k]) || bytes[k] == '#')) return std::nullopt;
    skipSpace();
    if (!number(header.height)) return std::nullopt;
    if (k >= bytes.size() || !(isPnmSpace(bytes[k]) || bytes[k] == '#')) return std::nullopt;
    skipSpace();
    if (!number(header.maxValue)) return std::nullopt;
    if (k >= bytes.size() || !isPnmSpace(bytes[k])) return std::nullopt;
    // A first sample may happen to equal a white-space character, so no skipSpace() here.
    header.dataOffset = k + 1;
    return header;
}

}  // namespace nebrix
