#pragma once
// The first reading of a source or target file: enough of it to tell a
// picture from a raw file, then as much as its kind needs and no more. The
// grey and the colour reading share it, so both keep the same bounds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "nebrix/io/input_file.hpp"
#include "nebrix/io/picture_format.hpp"

namespace nebrix {

// What readPictureInput found. A PNG decoded a row at a time (streamed)
// reads the rest of its file as it goes, at most up to `readLimit` bytes in
// all; any other input is read whole first.
struct PictureInput {
    std::string bytes;
    PictureFormat format = PictureFormat::Raw;
    bool streamed = false;
    std::size_t readLimit = 0;
    // A picture format that is not read, which the first bytes show.
    const char* unread = nullptr;
};

// Reads from in what the kind of its content needs: a raw file its first
// `cells` bytes (N*N, or W*H), a picture what its header allows. The kind is told by the first
// bytes (picture_format.hpp). Returns why reading failed, or nothing.
std::optional<std::string> readPictureInput(InputFile& in, std::int64_t cells, PictureInput& input);

// The rest of a streamed PNG, up to its read limit, for a reader that needs
// the whole file in memory.
std::optional<std::string> readStreamedRest(InputFile& in, PictureInput& input);

}  // namespace nebrix
