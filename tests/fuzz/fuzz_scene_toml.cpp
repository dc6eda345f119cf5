// Any bytes as a TOML scene file: reading must not crash, and a scene it
// accepts must be written and read back to the same text (times written in
// frames or seconds come back as the steps they meant, the text a comment).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nebrix/io/scene_toml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    nebrix::Scene first;
    if (nebrix::readSceneToml(text, "fuzz.toml", first)) return 0;
    const std::string written = nebrix::formatSceneToml(first, "fuzz");
    nebrix::Scene second;
    if (nebrix::readSceneToml(written, "written.toml", second)) std::abort();
    first.stepsWritten.clear();
    first.arriveWritten.clear();
    for (nebrix::TimedTarget& t : first.laterTargets) t.stepWritten.clear(), t.arriveWritten.clear();
    if (nebrix::formatSceneToml(second, "fuzz") != nebrix::formatSceneToml(first, "fuzz")) std::abort();
    return 0;
}
