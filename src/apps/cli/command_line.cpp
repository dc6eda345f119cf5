/*
 * Turns the program's arguments into one Command: a subcommand, a render request, or just an exit
 * code once help, the version or an error has been written. Options are declared first, some bound
 * straight to the RenderRequest and others to a group's own storage. The shared checks are then
 * laid over them, the arguments are parsed, and the groups with storage copy what was given into
 * the request. Parse errors end here as a line on err and an exit code.
 */
#include "nebrix/cli/command_line.hpp"

#include <CLI/CLI.hpp>

#include "nebrix/cli/exit_codes.hpp"
#include "nebrix/core/printable.hpp"
#include "nebrix/core/version.hpp"
#include "command_line/mode_options.hpp"
#include "command_line/option_rules.hpp"
#include "command_line/output_options.hpp"
#include "command_line/run_options.hpp"
#include "command_line/scene_options.hpp"
#include "command_line/subcommands.hpp"

namespace nebrix::cli {

namespace {

// The exit statuses in this text are typed by hand, not built from constants such as
// kExitBadInput, so a change to those has to be repeated here.
constexpr const char* kDescription =
    "nebrix-render: target-driven smoke animation without a display.\n"
    "Runs the smoke solver from a source picture (the smoke at the start) and a target\n"
    "picture (the shape to form) and writes frames, a video, metrics, a plot of the\n"
    "distance to the target and a contact sheet.\n\n"
    "Pictures may be raw files (one byte per pixel, N*N bytes, top row first, read\n"
    "exactly as the desktop program reads them) or PNG, JPEG, TIFF, PGM/PPM or\n"
    "OpenEXR pictures, recognised by their content: those are turned to grey (or,\n"
    "with --colors, read in colour) and resampled to N x N.\n\n"
    "Exit status: 0 done; 2 bad input (nothing is written); 3 the density became\n"
    "non-finite (what was written up to then is kept); 4 an output could not be\n"
    "written during the run; 130 interrupted (what was written up to then is kept).\n";

}  // namespace

// Each group of options declares itself and fills its part of the request;
// the groups are declared in the order --help lists them.
Command parseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{kDescription, "nebrix-render"};
    app.set_version_flag("--version", std::string("nebrix-render ") + kVersion);
    // A later occurrence of an option wins, so a command can be extended to override.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.get_formatter()->column_width(30);

    // The options keep references to fields of r and modes, so both have to stay in place until
    // parse has run.
    RenderRequest r;
    SceneOptions scene;
    ModeOptions modes;
    Subcommands subcommands;
    scene.declare(app);
    declareRunOptions(app, r);
    modes.declare(app);
    declareOutputOptions(app, r);
    subcommands.declare(app);
    // Both calls work on options that already exist, so they follow the last declare; an option
    // added below them would miss these checks.
    refuseEmptyValues(app);
    refuseNonDecimal(app, {"--N", "--frames", "--threads", "--every", "--start-number", "--fps", "--checkpoint-every",
                           "--gathering-ramp"});

    Command command;
    // CallForHelp and CallForVersion derive from ParseError, so their handlers come first;
    // otherwise --help would be reported as bad input.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << subcommands.asked(app)->help();
        command.exitCode = 0;
        return command;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << '\n';
        command.exitCode = 0;
        return command;
    } catch (const CLI::ParseError& e) {
        err << "nebrix-render: " << printable(e.what()) << " (see --help)\n";
        command.exitCode = kExitBadInput;
        return command;
    }
    if (subcommands.fill(command)) return command;

    scene.fill(app, r);
    if (auto why = modes.fill(r)) {
        err << "nebrix-render: " << *why << " (see --help)\n";
        command.exitCode = kExitBadInput;
        return command;
    }
    // get_lnames gives names without their dashes, so "--" is put back: a given --fps is recorded
    // as "--fps".
    for (const CLI::Option* option : app.get_options())
        if (option->count() > 0)
            for (const std::string& name : option->get_lnames()) r.given.insert("--" + name);
    command.kind = Command::Kind::Render;
    command.render = r;
    return command;
}

}  // namespace nebrix::cli
