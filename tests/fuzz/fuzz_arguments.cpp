// The renderer's command line from the fuzzer: NUL-separated words become argv.
// Parsing and scene resolution (without a scene file) must never crash, and an
// error must be one line.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "nebrix/cli/command_line.hpp"
#include "nebrix/scene/scene_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"nebrix-render"};
    std::string word;
    for (std::size_t k = 0; k < size && words.size() < 64; ++k) {
        if (data[k] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[k]);
        }
    }
    if (!word.empty()) words.push_back(word);
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());

    std::ostringstream out, err;
    const auto command =
        nebrix::cli::parseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    const std::string errors = err.str();
    if (command.kind == nebrix::cli::Command::Kind::Done && command.exitCode != 0) {
        // One message line (file names are echoed with control bytes masked).
        if (errors.empty() || errors.find('\n') != errors.size() - 1) __builtin_trap();
    }
    if (command.kind == nebrix::cli::Command::Kind::Render && !command.render.configPath) {
        nebrix::Scene scene;
        (void)nebrix::resolveScene(std::nullopt, command.render.scene, scene);
    }
    return 0;
}
