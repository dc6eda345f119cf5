// Any bytes as a Python state (Simulation.from_state, pickles): the
// checkpoint format read from memory and made into a run. Reading must not
// crash, must take memory only in proportion to what the bytes hold, and a
// run it makes must step and save again.
#include <cstdint>
#include <memory>
#include <string>

#include "nebrix/io/checkpoint_file.hpp"
#include "nebrix/io/file_digest.hpp"
#include "nebrix/scene/scene_run.hpp"

namespace {

std::string rawDigest(const std::string& bytes) {
    const std::string hex = nebrix::sha256OfBytes(bytes);
    std::string raw;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) raw += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    return raw;
}

}  // namespace

// The input is a state's body: it is sealed with its own digest here, so
// that the reader goes past the seal to the arrays and the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string bytes = body + rawDigest(body);
    nebrix::CheckpointFile c;
    if (nebrix::parseCheckpoint(bytes, c, "the state", "the state")) return 0;
    std::unique_ptr<nebrix::SceneRun> run;
    try {
        if (nebrix::SceneRun::loadRun(c, run)) return 0;
    } catch (const std::invalid_argument&) {
        return 0;
    }
    if (!run || run->solver().N > 64) return 0;
    run->step();
    nebrix::CheckpointFile again;
    run->saveRun(again);
    return 0;
}
