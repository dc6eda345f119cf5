#include "nebrix/cli/scene.hpp"

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "nebrix/io/configuration_file.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

namespace {

// The dialog's reader keeps a member unchanged when its item fails, so the
// file is read twice from two different starting values: an item that was
// read comes out the same both times.
std::optional<std::string> readScene(const std::string& path, Configuration& result) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return "the scene file " + path + " is a folder.";
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return "cannot open the scene file '" + path + "'.";
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return "cannot read the scene file '" + path + "'.";

    const double nan = std::numeric_limits<double>::quiet_NaN();
    Configuration a{INT32_MIN, nan, nan, nan, nan, nan, {}, {}};
    Configuration b{INT32_MAX, -1.0, -1.0, -1.0, -1.0, -1.0, {}, {}};
    std::istringstream first(text.str()), second(text.str());
    readConfiguration(first, a);
    readConfiguration(second, b);

    const struct {
        const char* name;
        bool read;
    } items[] = {{"N (line 1)", a.N == b.N},         {"vf (line 2)", a.vf == b.vf},
                 {"vd (line 3)", a.vd == b.vd},       {"vg (line 4)", a.vg == b.vg},
                 {"sigma (line 5)", a.sigma == b.sigma}, {"dt (line 6)", a.dt == b.dt}};
    for (const auto& item : items)
        if (!item.read)
            return "the scene file " + path + " has no readable " + item.name +
                   "; it must hold N, vf, vd, vg, sigma, dt, the source and the target path.";
    result = a;
    return std::nullopt;
}

std::string besideScene(const std::string& configPath, const std::string& imagePath) {
    const fs::path image(imagePath);
    if (image.is_absolute()) return imagePath;
    const fs::path folder = fs::path(configPath).parent_path();
    return folder.empty() ? imagePath : (folder / image).string();
}

}  // namespace

std::optional<std::string> resolveScene(const std::optional<std::string>& configPath,
                                        const SceneOverrides& overrides, Scene& scene) {
    if (configPath) {
        Configuration c;
        if (auto why = readScene(*configPath, c)) return why;
        scene.N = c.N;
        scene.vf = c.vf;
        scene.vd = c.vd;
        scene.vg = c.vg;
        scene.sigma = c.sigma;
        scene.dt = c.dt;
        scene.sourcePath = c.sourcePath.empty() ? "" : besideScene(*configPath, c.sourcePath);
        scene.targetPath = c.targetPath.empty() ? "" : besideScene(*configPath, c.targetPath);
    }
    if (overrides.N) scene.N = *overrides.N;
    if (overrides.vf) scene.vf = *overrides.vf;
    if (overrides.vd) scene.vd = *overrides.vd;
    if (overrides.vg) scene.vg = *overrides.vg;
    if (overrides.sigma) scene.sigma = *overrides.sigma;
    if (overrides.dt) scene.dt = *overrides.dt;
    if (overrides.sourcePath) scene.sourcePath = *overrides.sourcePath;
    if (overrides.targetPath) scene.targetPath = *overrides.targetPath;
    if (scene.sourcePath.empty()) return std::string("no source image: give --source or a scene file with --config.");
    if (scene.targetPath.empty()) return std::string("no target image: give --target or a scene file with --config.");
    return std::nullopt;
}

}  // namespace nebrix::cli
