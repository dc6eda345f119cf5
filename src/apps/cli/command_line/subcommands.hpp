#pragma once
// The command line's subcommands besides rendering: import, scene convert
// and sweep.
#include <CLI/CLI.hpp>

#include "nebrix/cli/requests.hpp"

namespace nebrix::cli {

class Subcommands {
public:
    void declare(CLI::App& app);
    // The subcommand whose help was asked for, or app.
    const CLI::App* asked(const CLI::App& app) const;
    // When a subcommand was given, its request into command; returns whether one was.
    bool fill(Command& command) const;

private:
    ImportRequest import_;
    std::string importGrid_;
    SceneConvertRequest convert_;
    SweepRequest sweep_;
    CLI::App *importCommand_ = nullptr, *sceneCommand_ = nullptr, *convertCommand_ = nullptr,
             *sweepCommand_ = nullptr;
};

}  // namespace nebrix::cli
