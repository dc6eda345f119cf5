#include "nebrix/io/scene_file.hpp"

#include <climits>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace nebrix {

namespace fs = std::filesystem;

namespace {

std::string besideScene(const std::string& scenePath, const std::string& imagePath) {
    const fs::path image(imagePath);
    if (image.is_absolute()) return imagePath;
    const fs::path folder = fs::path(scenePath).parent_path();
    return folder.empty() ? imagePath : (folder / image).string();
}

}  // namespace

std::optional<std::string> readSceneFile(const std::string& path, Configuration& scene) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return "the scene file " + path + " is a folder.";
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return "cannot open the scene file '" + path + "'.";
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return "cannot read the scene file '" + path + "'.";

    // The dialog's reader keeps a member unchanged when its item fails, so
    // the file is read twice from two different starting values: an item
    // that was read comes out the same both times.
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
    if (!a.sourcePath.empty()) a.sourcePath = besideScene(path, a.sourcePath);
    if (!a.targetPath.empty()) a.targetPath = besideScene(path, a.targetPath);
    scene = a;
    return std::nullopt;
}

}  // namespace nebrix
