#pragma once
// Checkpoint files: the state of a run stopped part-way, so that it can go
// on later in another process. The file says which scene (the SHA-256 of
// its resolved text) and which program version made it, and holds named
// arrays the renderer fills: doubles, 64-bit integers and bytes, each kept
// exactly.
//
// Layout, every number little-endian:
//   8 bytes   magic "NBXCKPT\x1a"
//   u32       format version (kCheckpointFormat)
//   64 bytes  the scene's SHA-256, lower-case hex
//   u8 + text the program version (1 to 64 bytes)
//   i64       the steps done
//   u32       number of arrays (at most kMaxCheckpointArrays)
//   per array: u8 kind (1 doubles, 2 integers, 3 bytes), u8 + text name
//              (1 to 64 bytes), u64 count, then count values
//   32 bytes  SHA-256 of everything before it
// A reader checks the magic and format first, then the digest (so a file
// cut short or damaged is told as such), then every length against what
// is left of the file.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nebrix {

inline constexpr std::uint32_t kCheckpointFormat = 1;
inline constexpr std::uint32_t kMaxCheckpointArrays = 256;

struct CheckpointFile {
    std::string sceneSha256;     // 64 lower-case hex digits
    std::string programVersion;  // 1 to 64 bytes
    std::int64_t step = 0;       // not negative
    std::map<std::string, std::vector<double>> doubles;
    std::map<std::string, std::vector<std::int64_t>> integers;
    std::map<std::string, std::string> bytes;
};

// Writes the checkpoint through the atomic writer. Returns why it failed
// (a field out of its bounds included), or nothing.
std::optional<std::string> writeCheckpoint(const std::string& path, const CheckpointFile& checkpoint);

// Reads and checks a checkpoint file of at most maxBytes bytes (the caller
// knows how large its own checkpoints can be), so that a device or an
// endless file in its place costs neither memory nor time. Returns why it
// is not one this program reads (naming the path), or nothing.
std::optional<std::string> readCheckpoint(const std::string& path, CheckpointFile& checkpoint,
                                          std::uint64_t maxBytes = UINT64_MAX);

// The same bytes as writeCheckpoint, in memory (a run pickled by the Python
// module), and their reading back; what and file name the bytes in messages
// ("the checkpoint PATH", "the file PATH").
std::optional<std::string> formatCheckpoint(const CheckpointFile& checkpoint, std::string& bytes);
std::optional<std::string> parseCheckpoint(std::string_view bytes, CheckpointFile& checkpoint,
                                           const std::string& what, const std::string& file);

}  // namespace nebrix
