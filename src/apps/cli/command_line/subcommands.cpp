/*
 * Declares the import, scene convert and sweep subcommands and turns the one that was parsed into
 * a Command. declare binds the options to request objects held as members, so this object must
 * stay in place while the app parses. asked and fill then test which subcommand was parsed,
 * through pointers that declare sets, so neither can be called before it. fill copies the whole
 * member request, with defaults for whatever was not given.
 */
#include "subcommands.hpp"

#include <limits>

#include "nebrix/core/grid_text.hpp"
#include "option_rules.hpp"

namespace nebrix::cli {

void Subcommands::declare(CLI::App& app) {
        importCommand_ = app.add_subcommand(
        "import",
        "Convert a PNG, JPEG, TIFF, PGM/PPM or OpenEXR picture into the raw file (N*N bytes) the desktop "
        "program reads");
    importCommand_->add_option("picture", import_.inputPath, "The picture to convert")->type_name("FILE")->required();
    // Kept in a variable so that --grid can exclude it below: the parser refuses a command line
    // that gives both.
    auto* importN =
        importCommand_->add_option("--N", import_.N, "Grid resolution: the raw file gets N x N bytes")->capture_default_str();
    importCommand_
        ->add_option("--grid", importGrid_,
                     "A grid of W x H cells in place of --N: the raw file gets W*H bytes, rows of W, top row first")
        ->type_name("WxH")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // This parse only validates the text while the command line is read. The option
                // itself stores the text in importGrid_, and fill turns it into a size.
                GridSize grid;
                if (auto why = parseGridText(text, grid)) return *why;
                return {};
            },
            "WxH"))
        ->excludes(importN);
    importCommand_
        ->add_option("--fit", import_.fit,
                     "How a picture of another proportion than the grid's is laid on it: contain (the default with "
                     "--grid), cover or stretch (the default with --N)")
        ->check(CLI::IsMember({"contain", "cover", "stretch"}));
    importCommand_->add_option("-o,--output", import_.outputPath, "The raw file to write")->type_name("FILE")->required();

        sceneCommand_ = app.add_subcommand("scene", "Scene files");
    // The parser demands a nested command after scene, so a bare "scene" is a parse error and fill
    // needs no case for it.
    sceneCommand_->require_subcommand(1);
    convertCommand_ = sceneCommand_->add_subcommand(
        "convert", "Write a .cfg scene file as the equivalent TOML scene file (paths relative to the new file)");
    convertCommand_->add_option("scene", convert_.inputPath, "The .cfg scene file")->type_name("FILE")->required();
    convertCommand_->add_option("-o,--output", convert_.outputPath, "The TOML scene file to write")
        ->type_name("FILE")
        ->required();

        sweepCommand_ = app.add_subcommand(
        "sweep",
        "Run a scene over every combination of some parameters' values, each run in a folder of its own, "
        "and write summary.csv and montage.png (see docs/sweeps.md)");
    sweepCommand_->footer(
        "Exit status: 0 every run succeeded; 1 a run failed (see summary.csv); 2 bad input (nothing started); "
        "4 the summary or montage could not be written; 130 interrupted (no summary is written).");
    sweepCommand_->add_option("scene", sweep_.scenePath, "The scene file (.toml or .cfg)")->type_name("FILE")->required();
    // Repeated options add up in one list: --vary vf=1,2 --vary dt=0.1,0.2 leaves two entries.
    // Each is stored as one KEY=VALUES text; nothing here splits it at the commas.
    sweepCommand_
        ->add_option("--vary", sweep_.vary,
                     "KEY=VALUE,VALUE,...: a parameter and its values (vf, vd, vg, sigma, dt, N, steps, every, or grid "
                     "as WxH: grid=480x270,960x540); "
                     "repeat for more parameters")
        ->type_name("KEY=VALUES")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)  // one KEY=VALUES per --vary: the scene after it stays the scene
        ->required();
    sweepCommand_->add_option("--jobs", sweep_.jobs, "Runs at once (1 to 256)")->capture_default_str();
    sweepCommand_->add_option("--out", sweep_.outFolder, "Folder of the sweep: a folder per run, the summary, the montage")
        ->type_name("DIR")
        ->required();
    sweepCommand_->add_flag("--overwrite", sweep_.overwrite, "Replace an earlier sweep in the --out folder");
    sweepCommand_->add_flag("--print-commands", sweep_.printCommands,
                           "Print a shell command per run (for GNU parallel or a job array) and run nothing");
    sweepCommand_->add_flag("--collect", sweep_.collect,
                           "Run nothing: write the summary and the montage from the runs' folders");
    // The range starts at 1, so 0 is refused; leaving the option out keeps the default of the
    // request's field.
    sweepCommand_->add_option("--checkpoint-every", sweep_.checkpointEvery,
                             "Every run keeps its state every K steps (in its frames folder), so that a stopped "
                             "run goes on from there with --resume or --task")
        ->type_name("K")
        ->check(CLI::Range(1LL, std::numeric_limits<long long>::max()));
    sweepCommand_->add_flag("--resume", sweep_.resume,
                           "Finish an earlier sweep in --out: finished runs are kept, the others go on from their "
                           "checkpoints or start again (also with --print-commands and --slurm)");
    sweepCommand_->add_option("--slurm", sweep_.slurmPath,
                             "Write a Slurm array script to FILE, a task per run (each runs --task N), and run "
                             "nothing")
        ->type_name("FILE");
    sweepCommand_->add_option("--task", sweep_.task,
                             "Run only the N-th run (1 is the first, as --print-commands lists them), as a task of "
                             "an array: a finished run is left as it is, an unfinished one goes on from its "
                             "checkpoint")
        ->type_name("N");
    sweepCommand_->add_flag("-q,--quiet", sweep_.quiet, "No line per finished run");
    // This positional is declared after the scene, so it takes the words that follow it. After
    // "--" the parser treats even words such as --threads as positionals, so they land in this
    // list instead of being read as options of sweep.
    sweepCommand_
        ->add_option("render-options", sweep_.renderOptions,
                     "After --: render options every run takes, such as --gathering sharp or --threads 2 "
                     "(not the scene, a run's files or a varied parameter)")
        ->type_name("-- OPTIONS");

    // The scene command is not listed because it declares no value options of its own; those of a
    // conversion belong to the nested convert.
    refuseEmptyValues(*importCommand_);
    refuseEmptyValues(*convertCommand_);
    refuseEmptyValues(*sweepCommand_);
    refuseNonDecimal(*importCommand_, {"--N"});
    refuseNonDecimal(*sweepCommand_, {"--checkpoint-every", "--task"});
}

// The nested command is tested before its parent: with "scene convert" both count as parsed, and
// testing scene first would pick the outer command's help. The returned pointer refers to an app
// owned by the command line's app, so it must not outlive that.
const CLI::App* Subcommands::asked(const CLI::App& app) const {
    return importCommand_->parsed()    ? importCommand_
           : convertCommand_->parsed() ? convertCommand_
           : sceneCommand_->parsed()   ? sceneCommand_
           : sweepCommand_->parsed()   ? sweepCommand_
                                       : &app;
}

// Sets the kind and the one request that belongs to it, leaving the other requests and exitCode as
// they were. When it returns false, command is untouched and the caller still has to decide what
// it is.
bool Subcommands::fill(Command& command) const {
    if (importCommand_->parsed()) {
        command.kind = Command::Kind::Import;
        // The whole request is copied first, since a copy made later would wipe out the grid set
        // below.
        command.import = import_;
        GridSize grid;
        // parseGridText returns a reason on failure, so the negation means success. An empty text
        // means --grid was not given: the grid stays unset and N sets the size. With 480x270 the
        // grid is set, and N keeps its default of 64 without being used by the import.
        if (!importGrid_.empty() && !parseGridText(importGrid_, grid)) command.import.grid = grid;
        return true;
    }
    if (convertCommand_->parsed()) {
        command.kind = Command::Kind::SceneConvert;
        command.sceneConvert = convert_;
        return true;
    }
    if (sweepCommand_->parsed()) {
        command.kind = Command::Kind::Sweep;
        command.sweep = sweep_;
        return true;
    }
    return false;
}

}  // namespace nebrix::cli
