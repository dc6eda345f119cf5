#pragma once
// The command line's scene group: the scene file and what overrides it (the
// six numbers and the two pictures).
#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

#include "nebrix/cli/requests.hpp"

namespace nebrix::cli {

class SceneOptions {
public:
    void declare(CLI::App& app);
    // The values given, into request: the scene file and the overrides.
    void fill(const CLI::App& app, RenderRequest& request) const;

private:
    std::int32_t N = 0;
    double vf = 0.0, vd = 0.0, vg = 0.0, sigma = 0.0, dt = 0.0;
    std::string source, target, config, grid, fit;
    CLI::Option *oGrid = nullptr, *oFit = nullptr;
    CLI::Option *oN = nullptr, *oVf = nullptr, *oVd = nullptr, *oVg = nullptr, *oSigma = nullptr, *oDt = nullptr,
                *oSource = nullptr, *oTarget = nullptr;
};

}  // namespace nebrix::cli
