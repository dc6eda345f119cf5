// Any bytes as the body of a checkpoint file, sealed with their own digest
// so that the reader goes past it: reading must not crash, must stay within
// its bound, and what it reads must be written and read back unchanged.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "nebrix/io/checkpoint_file.hpp"
#include "nebrix/io/file_digest.hpp"

namespace {

std::string rawDigest(const std::string& bytes) {
    const std::string hex = nebrix::sha256OfBytes(bytes);
    std::string raw;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) raw += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    return raw;
}

// A file of the process's own that holds bytes, by a path the reader opens.
std::string inMemory(const std::string& bytes, int& fd) {
    fd = ::memfd_create("fuzz_checkpoint", 0);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string sealed = body + rawDigest(body);
    int fd = -1;
    const std::string path = inMemory(sealed, fd);
    nebrix::CheckpointFile first;
    const bool read = !nebrix::readCheckpoint(path, first, 1 << 16);
    ::close(fd);
    if (!read) return 0;
    if (first.step < 0 || first.sceneSha256.size() != 64 || first.programVersion.empty() ||
        first.programVersion.size() > 64)
        std::abort();

    static const std::string folder = [] {
        char name[] = "/tmp/fuzz_checkpoint.XXXXXX";
        if (::mkdtemp(name) == nullptr) std::abort();
        return std::string(name);
    }();
    const std::string again = folder + "/c.nbxc";
    if (nebrix::writeCheckpoint(again, first)) std::abort();
    nebrix::CheckpointFile second;
    if (nebrix::readCheckpoint(again, second)) std::abort();
    if (second.sceneSha256 != first.sceneSha256 || second.programVersion != first.programVersion ||
        second.step != first.step || second.integers != first.integers || second.bytes != first.bytes ||
        second.doubles.size() != first.doubles.size())
        std::abort();
    // Doubles bit for bit (a NaN is not equal to itself).
    for (const auto& [name, values] : first.doubles) {
        const auto it = second.doubles.find(name);
        if (it == second.doubles.end() || it->second.size() != values.size()) std::abort();
        for (std::size_t k = 0; k < values.size(); ++k)
            if (std::memcmp(&values[k], &it->second[k], sizeof(double)) != 0) std::abort();
    }
    return 0;
}
