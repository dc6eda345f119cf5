#pragma once
// Messages quote file names and decoder reasons, which come from outside; a
// control byte among them could break the one-line rule or drive the
// terminal, so each is shown as '?'.
#include <string>
#include <string_view>

namespace nebrix {

inline std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
    }
    return out;
}

// Decoder reasons are meant to be ASCII; bytes copied from a broken file are not.
inline std::string printableAscii(std::string_view text) {
    std::string out = printable(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return out;
}

}  // namespace nebrix
