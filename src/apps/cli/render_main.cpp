// nebrix-render: runs the smoke solver without a display.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "nebrix/cli/command_line.hpp"
#include "nebrix/cli/import_command.hpp"
#include "nebrix/cli/render_run.hpp"
#include "nebrix/cli/scene_convert.hpp"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

nebrix::cli::ProgressStyle progressStyle() {
    if (!::isatty(STDERR_FILENO)) return nebrix::cli::ProgressStyle::Lines;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::string(term) == "dumb") return nebrix::cli::ProgressStyle::Lines;
    return nebrix::cli::ProgressStyle::Bar;
}

}  // namespace

int main(int argc, char** argv) {
    // A video encoder that dies must show up as a failed write, not end us.
    std::signal(SIGPIPE, SIG_IGN);

    const auto command = nebrix::cli::parseCommandLine(argc, argv, std::cout, std::cerr);
    switch (command.kind) {
        case nebrix::cli::Command::Kind::Done:
            return command.exitCode;
        case nebrix::cli::Command::Kind::Import:
            return nebrix::cli::runImport(command.import, std::cout, std::cerr);
        case nebrix::cli::Command::Kind::SceneConvert:
            return nebrix::cli::runSceneConvert(command.sceneConvert, std::cout, std::cerr);
        case nebrix::cli::Command::Kind::Render:
            break;
    }

    // Ctrl-C ends the run after the current step, keeping what was written.
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    nebrix::cli::RunContext context{std::cout, std::cerr, progressStyle(), &stopRequested};
    return nebrix::cli::runRender(command.render, context);
}
