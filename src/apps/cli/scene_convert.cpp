#include "nebrix/cli/scene_convert.hpp"

#include <filesystem>

#include "nebrix/cli/exit_codes.hpp"
#include "nebrix/core/printable.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/configuration_file.hpp"
#include "nebrix/io/path_names.hpp"
#include "nebrix/io/scene_toml.hpp"
#include "nebrix/scene/scene_source.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

namespace {

// A path the .cfg file held relative to its own folder, rewritten relative to
// the folder of the new scene file, where a TOML scene's paths are taken
// from. What the file held as an absolute path stays so.
std::string relativeTo(const std::string& asWritten, const std::string& resolved, const fs::path& folder) {
    if (fs::path(asWritten).is_absolute()) return asWritten;
    return pathFrom(folder.string(), resolved);
}

}  // namespace

int runSceneConvert(const SceneConvertRequest& request, std::ostream& out, std::ostream& err) {
    auto fail = [&](const std::string& message) {
        err << "nebrix-render scene convert: " << printable(message) << '\n';
        return kExitBadInput;
    };
    std::error_code ec;
    if (fs::equivalent(request.inputPath, request.outputPath, ec) && !ec)
        return fail("the output " + request.outputPath + " is the scene file itself; choose another name.");
    if (fs::is_directory(request.outputPath, ec)) return fail("the output " + request.outputPath + " is a folder, not a file.");
    Scene scene;
    if (isTomlScene(request.inputPath)) return fail("the scene " + request.inputPath + " is a TOML scene already.");
    if (auto why = resolveScene(request.inputPath, {}, scene)) return fail(*why);
    Scene asWritten;
    loadConfiguration(request.inputPath, asWritten);
    const fs::path folder = fs::path(folderOf(request.outputPath));
    scene.sourcePath = relativeTo(asWritten.sourcePath, scene.sourcePath, folder);
    scene.targetPath = relativeTo(asWritten.targetPath, scene.targetPath, folder);
    if (auto why = saveSceneToml(request.outputPath, scene)) return fail(*why + ".");
    out << "wrote " << request.outputPath << " from " << request.inputPath << '\n';
    return kExitDone;
}

}  // namespace nebrix::cli
