/*
 * Refuses a run whose scene file sends an output outside the folders it may write to. Each output
 * path that came from the scene is resolved through its links to the place its bytes would land,
 * then compared with the scene's folder and with an --out folder from the command line, both
 * resolved the same way. The first path that lies elsewhere ends the check with a message.
 */
#include "scene_confinement.hpp"

#include <filesystem>
#include <vector>

#include "nebrix/io/atomic_file.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

namespace {

// Where path's bytes would really land: every link followed, the final
// name's too (a link to a file not yet there included), the parts that do
// not exist yet taken as the folders they will become.
fs::path realLocation(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = fs::path(path);
    // Only the parent is resolved in each round, so that the last name can still be tested as a
    // link and followed by hand. The limit of 40 ends a circle of links.
    for (int hops = 0; hops < 40; ++hops) {
        const fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
        if (!ec) p = parent / p.filename();
        if (!fs::is_symlink(p, ec)) break;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        // A relative link counts from the folder that holds it: /a/b/l pointing to ../c leads to
        // /a/b/../c.
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    const fs::path real = fs::weakly_canonical(p, ec);
    return (ec ? p : real).lexically_normal();
}

// Compares whole path parts, not text: from /a/b, /a/b/f gives "f" and is inside, while /a/bc
// gives "../bc" and is not.
bool inside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::optional<std::string> checkSceneOutputsConfined(const RenderRequest& r, const std::string& plotPath) {
    if (!r.configPath) return std::nullopt;
    auto fromScene = [&](const char* option) { return r.given.count(option) == 0; };
    std::vector<fs::path> allowed = {realLocation(folderOf(*r.configPath))};
    if (!fromScene("--out") && !r.framesFolder.empty()) allowed.push_back(realLocation(r.framesFolder));
    // Without --plot, the plot counts as the scene's if the scene names it or if it follows from
    // metrics that the scene names.
    const bool plotFromScene = fromScene("--plot") && (!r.plotPath.empty() || fromScene("--metrics"));
    const struct {
        const char* option;
        const char* key;
        const std::string& path;
        bool fromScene;
    } outputs[] = {{"--out", "render.out", r.framesFolder, fromScene("--out")},
                   {"--video", "render.video", r.videoPath, fromScene("--video")},
                   {"--metrics", "render.metrics", r.metricsPath, fromScene("--metrics")},
                   {"--plot", r.plotPath.empty() ? "render.metrics" : "render.plot", plotPath, plotFromScene},
                   {"--contact-sheet", "render.contact_sheet", r.sheetPath, fromScene("--contact-sheet")},
                   {"--dump-density", "render.dump_density", r.dumpPath, fromScene("--dump-density")},
                   {"--save-scene", "render.save_scene", r.saveScenePath, fromScene("--save-scene")}};
    for (const auto& o : outputs) {
        if (!o.fromScene || o.path.empty()) continue;
        const fs::path real = realLocation(o.path);
        bool ok = false;
        for (const fs::path& folder : allowed) ok = ok || inside(real, folder) || real == folder;
        if (ok) continue;
        // A plot that only follows from the metrics has no key of its own in the scene, so the
        // message names the metrics key.
        const bool plot = std::string(o.option) == "--plot" && r.plotPath.empty();
        std::error_code ec;
        const bool viaLink = real != fs::absolute(o.path, ec).lexically_normal();
        return *r.configPath + ": " + o.key + (plot ? "'s plot " : " ") + o.path +
               (viaLink ? " (through links, " + real.string() + ")" : std::string()) + " lies outside the scene's folder" + (allowed.size() > 1 ? " and --out" : "") +
               "; a scene file may only write there. Name it on the command line (" + o.option +
               ") to write elsewhere.";
    }
    return std::nullopt;
}

}  // namespace nebrix::cli
