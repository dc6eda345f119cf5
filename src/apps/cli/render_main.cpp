// nebrix-render: runs the smoke solver without a display.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <new>

#include "nebrix/cli/command_line.hpp"
#include "nebrix/cli/exit_codes.hpp"
#include "nebrix/cli/import_command.hpp"
#include "nebrix/cli/render_run.hpp"
#include "nebrix/cli/scene_convert.hpp"
#include "nebrix/cli/sweep.hpp"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

// Counted, so that a second request can end what the first one waits for.
void requestStop(int) { stopRequested = stopRequested + 1; }

nebrix::cli::ProgressStyle progressStyle() {
    if (!::isatty(STDERR_FILENO)) return nebrix::cli::ProgressStyle::Lines;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::string(term) == "dumb") return nebrix::cli::ProgressStyle::Lines;
    return nebrix::cli::ProgressStyle::Bar;
}

int run(int argc, char** argv) {
    const auto command = nebrix::cli::parseCommandLine(argc, argv, std::cout, std::cerr);
    switch (command.kind) {
        case nebrix::cli::Command::Kind::Done:
            return command.exitCode;
        case nebrix::cli::Command::Kind::Import:
            return nebrix::cli::runImport(command.import, std::cout, std::cerr);
        case nebrix::cli::Command::Kind::SceneConvert:
            return nebrix::cli::runSceneConvert(command.sceneConvert, std::cout, std::cerr);
        case nebrix::cli::Command::Kind::Sweep:
        case nebrix::cli::Command::Kind::Render:
            break;
    }

    // Ctrl-C, SIGTERM and a hang-up (the terminal closed) end the run after
    // the current step, keeping what was written. Calls are not restarted, so
    // that they also end a wait for an input.
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    // The same signals stop a sweep's runs and end the sweep.
    if (command.kind == nebrix::cli::Command::Kind::Sweep)
        return nebrix::cli::runSweep(command.sweep, {std::cout, std::cerr, &stopRequested});

    nebrix::cli::RunContext context{std::cout, std::cerr, progressStyle(), &stopRequested, true};
    return nebrix::cli::runRender(command.render, context);
}

}  // namespace

int main(int argc, char** argv) {
    // A video encoder that dies must show up as a failed write, not end us.
    std::signal(SIGPIPE, SIG_IGN);

    // Running out of memory anywhere is told like any other failure: the
    // outputs' own cleanup runs as the stack unwinds, and no core is dumped.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "nebrix-render: not enough memory; the run was stopped.\n";
        return nebrix::cli::kExitBadInput;
    }
}
