#pragma once
// The command line's solver modes group: the opt-in departures from the
// literal solver (the sharp gathering, its reach and ramp, the flow-driven
// arrival, the converged pressure, the standard limiter).
#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "nebrix/cli/requests.hpp"

namespace nebrix::cli {

class ModeOptions {
public:
    void declare(CLI::App& app);
    // The modes given, into request. Returns why they cannot go together, or nothing.
    std::optional<std::string> fill(RenderRequest& request) const;

private:
    std::string gathering, pressure, limiter, colors;
    double reach = 0.0;
    long long ramp = 0;
    std::string arrive;
    CLI::Option *oGathering = nullptr, *oReach = nullptr, *oRamp = nullptr, *oArrive = nullptr,
                *oPressure = nullptr, *oLimiter = nullptr, *oColors = nullptr;
};

}  // namespace nebrix::cli
