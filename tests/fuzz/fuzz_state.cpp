// Any bytes as a Python state (Simulation.from_state, pickles): the
// checkpoint format read from memory and made into a run. Reading must not
// crash, must take memory only in proportion to what the bytes hold, and a
// run it makes must step and save again.
#include <cstdint>
#include <memory>
#include <string>

#include "nebrix/io/checkpoint_file.hpp"
#include "nebrix/scene/scene_run.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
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
