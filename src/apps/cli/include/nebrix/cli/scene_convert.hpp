#pragma once
// nebrix-render scene convert: a .cfg scene becomes the equivalent TOML scene.
#include <ostream>
#include <string>

namespace nebrix::cli {

struct SceneConvertRequest {
    std::string inputPath;
    std::string outputPath;
};

// Returns the exit status; the result line goes to out, errors to err.
int runSceneConvert(const SceneConvertRequest& request, std::ostream& out, std::ostream& err);

}  // namespace nebrix::cli
