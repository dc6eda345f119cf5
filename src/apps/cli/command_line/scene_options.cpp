/*
 * Declares the options that name a scene file or override single scene values, and later hands
 * those given to a RenderRequest. declare loads the members from the default scene, binds the
 * options to them and keeps the option pointers; fill uses these pointers to tell a given value
 * from a default. So fill may run only after declare and after the app has parsed. The parser
 * writes into the members, so the object must stay in place between the two calls.
 */
#include "scene_options.hpp"

#include "nebrix/core/grid_text.hpp"
#include "nebrix/scene/scene_source.hpp"
#include "option_rules.hpp"

namespace nebrix::cli {

namespace {

// "WxH" with each side in range, checked as the option is read so that a
// bad one is refused with the others.
CLI::Validator gridText() {
    // parseGridText returns a reason on failure and nothing on success, whereas a CLI11 validator
    // reports success as an empty string, so the result is translated. The parsed size is dropped
    // here; fill parses the text again.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            GridSize grid;
            if (auto why = parseGridText(text, grid)) return *why;
            return {};
        },
        "WxH");
}

}  // namespace

void SceneOptions::declare(CLI::App& app) {
    const Scene defaults = defaultScene();
    // The members must hold the defaults before the options are declared, because
    // capture_default_str reads the bound variable at the moment it is called.
    N = defaults.N;
    vf = defaults.vf;
    vd = defaults.vd;
    vg = defaults.vg;
    sigma = defaults.sigma;
    dt = defaults.dt;
    const char* scene = "Scene (the command line overrides --config)";
    pathOption(app, "--config", config,
               "Scene file: a name ending in .toml is a TOML scene (keyframes, targets, outputs; see "
               "docs/scenes.md), any other the .cfg format: N, vf, vd, vg, sigma, dt, source and target path, one per "
               "line; relative paths are taken from the scene file's folder", "FILE", scene);
    oN = app.add_option("--N", N, "Grid resolution: N x N interior cells (0 to 8192)")
             ->default_str(std::to_string(defaults.N))->group(scene);
    oGrid = app.add_option("--grid", grid,
                           "A grid of W x H interior cells (each 1 to 8192) in place of --N's N x N; cells are square")
                ->type_name("WxH")
                ->check(gridText())
                ->group(scene);
    oFit = app.add_option("--fit", fit,
                          "How a picture of another proportion than the grid's is laid on it: contain (all of it, "
                          "centred, empty margins; the default with --grid), cover (fills the grid, centred crop) "
                          "or stretch (the default on N x N)")
               ->check(CLI::IsMember({"contain", "cover", "stretch"}))
               ->group(scene);
    oVf = app.add_option("--vf", vf, "Driving-force weight")->capture_default_str()->group(scene);
    oVd = app.add_option("--vd", vd, "Momentum-attenuation weight")->capture_default_str()->group(scene);
    oVg = app.add_option("--vg", vg,
                         "Gathering weight: the pull of the smoke towards the target's shape. As designed "
                         "(--gathering literal) it grows without bound for vg > 0, so plain runs keep 0; "
                         "--gathering sharp forms and holds the shape with it (0.05 is measured); --arrive "
                         "finishes the shape the flow brings with it (0.05 when not given; 0 is refused)")
              ->capture_default_str()->group(scene);
    oSigma = app.add_option("--sigma", sigma, "Blur width in cells")->capture_default_str()->group(scene);
    oDt = app.add_option("--dt", dt, "Time step")->capture_default_str()->group(scene);
    oSource = pathOption(app, "--source", source, "Source picture (raw, PNG, JPEG, TIFF, PGM/PPM or OpenEXR)", "FILE", scene);
    oTarget = pathOption(app, "--target", target, "Target picture (raw, PNG, JPEG, TIFF, PGM/PPM or OpenEXR)", "FILE", scene);
}

void SceneOptions::fill(const CLI::App& app, RenderRequest& r) const {
    // The count also covers a --config whose value is empty: configPath then holds an empty string
    // instead of staying unset.
    if (!config.empty() || app.get_option("--config")->count() > 0) r.configPath = config;
    keep(oN, r.scene.N, N);
    // The request takes a size, not text, so --grid is converted here instead of going through
    // keep. 480x270 gives width 480 and height 270; without the option the request's grid is left
    // as it was.
    if (oGrid->count() > 0) {
        GridSize size;
        if (!parseGridText(grid, size)) r.scene.grid = size;
    }
    keep(oFit, r.scene.fit, fit);
    keep(oVf, r.scene.vf, vf);
    keep(oVd, r.scene.vd, vd);
    keep(oVg, r.scene.vg, vg);
    keep(oSigma, r.scene.sigma, sigma);
    keep(oDt, r.scene.dt, dt);
    keep(oSource, r.scene.sourcePath, source);
    keep(oTarget, r.scene.targetPath, target);
}

}  // namespace nebrix::cli
