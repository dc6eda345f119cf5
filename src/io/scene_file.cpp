#include "nebrix/io/scene_file.hpp"

#include <filesystem>
#include <sstream>

#include "nebrix/io/configuration_file.hpp"
#include "nebrix/io/input_file.hpp"

namespace nebrix {

namespace fs = std::filesystem;

namespace {

// Eight short lines; far more than that is not a scene file.
constexpr std::size_t kMaxSceneFileBytes = std::size_t{1} << 20;

// "line 3: '0,8', ...", or where the text ended.
std::string whereItStopped(const ItemsRead& items) {
    if (items.word.empty())
        return items.lastLine == 0 ? "the file is empty" : "the file ends after line " + std::to_string(items.lastLine);
    std::string text = "line " + std::to_string(items.line) + ": '" + items.word.substr(0, 40) + "'";
    if (items.word.find(',') != std::string::npos) text += ", which takes a decimal point, not a comma";
    return text;
}

}  // namespace

// A scene and its pictures travel together, so the scene's own folder, not
// the folder a program runs in, is where a relative picture path starts.
std::string besideScene(const std::string& scenePath, const std::string& imagePath) {
    const fs::path image(imagePath);
    if (image.is_absolute()) return imagePath;
    const fs::path folder = fs::path(scenePath).parent_path();
    return folder.empty() ? imagePath : (folder / image).string();
}

std::optional<std::string> readSceneFile(const std::string& path, Scene& scene) {
    // Read once and bounded: it may be a pipe, or an endless device.
    InputFile in;
    if (auto why = in.open(path)) return "cannot open the scene file '" + path + "': " + *why + ".";
    std::string text;
    if (auto why = in.readMore(text, kMaxSceneFileBytes + 1))
        return "cannot read the scene file '" + path + "': " + *why + ".";
    if (text.size() > kMaxSceneFileBytes)
        return "the scene file " + path + " is longer than " + std::to_string(kMaxSceneFileBytes) +
               " bytes; it must hold N, vf, vd, vg, sigma, dt, the source and the target path.";
    Scene read;
    std::istringstream stream(text);
    const ItemsRead items = readConfiguration(stream, read);
    for (SceneItem item : {SceneItem::N, SceneItem::vf, SceneItem::vd, SceneItem::vg, SceneItem::sigma,
                           SceneItem::dt})
        if (!items.has(item))
            return "the scene file " + path + " has no readable " + sceneItemName(item) + " (" + whereItStopped(items) +
                   "); it must hold N, vf, vd, vg, sigma, dt, the source and the target path.";
    if (!read.sourcePath.empty()) read.sourcePath = besideScene(path, read.sourcePath);
    if (!read.targetPath.empty()) read.targetPath = besideScene(path, read.targetPath);
    scene = read;
    return std::nullopt;
}

}  // namespace nebrix
