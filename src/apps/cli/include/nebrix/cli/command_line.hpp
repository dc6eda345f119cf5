#pragma once
// nebrix-render's command line: the render options and the import command.
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "scene.hpp"
#include "scene_convert.hpp"

namespace nebrix::cli {

struct RenderRequest {
    std::optional<std::string> configPath;
    SceneOverrides scene;
    long long steps = 1000;
    bool firstOrder = false;
    int threads = 1;
    std::string dumpPath;
    std::string framesFolder;
    long long every = 10;
    std::string size = "512x512";
    bool overwrite = false;
    std::string videoPath;
    int fps = 30;
    std::string metricsPath;
    std::string plotPath;
    std::string sheetPath;
    std::string saveScenePath;
    bool quiet = false;
    // Long names ("--every") of the options the command line gave, which a
    // scene file's values do not override.
    std::set<std::string> given;
};

struct ImportRequest {
    std::string inputPath;
    std::string outputPath;
    std::int32_t N = 64;
};

struct Command {
    enum class Kind { Render, Import, SceneConvert, Done } kind = Kind::Done;
    int exitCode = 0;  // for Done: help, version or a parse error already reported
    RenderRequest render;
    ImportRequest import;
    SceneConvertRequest sceneConvert;
};

// Parses argv; help and version go to out, parse errors (one line) to err.
Command parseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace nebrix::cli
